// The plan of `site diff` and `site apply`: what a sites file asks of an instance, site by site,
// made from the instance's records and the file's, never from printed text. Sites to add, sites
// whose fields change (in the order of the writable-field table), sites only on the instance (removed
// with --prune, else kept); a site whose fields all match asks for nothing.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "site_file.h"

namespace quarnel {

/// What a plan does to one site.
enum class StepKind { Add, Change, Remove, Keep };

/// One field a step writes: its value on the instance (null when absent; for the client secret,
/// whether the instance holds one) and the file's.
struct FieldChange {
  const FileField* wanted;
  OrderedJson before;
};

/// What the plan does to one site.
struct SiteStep {
  StepKind kind;
  std::string slug;
  /// Add: every field of the file; Change: the fields whose value differs.
  std::vector<FieldChange> changes;
  /// Change: the instance's record as read, into which the changes are written.
  OrderedJson record;
  /// Change: a number of the record that would not go back unchanged, or empty.
  std::string inexact;
  /// Add and Change: the site in the file.
  const FileSite* fileSite = nullptr;
};

/// The steps of a plan: additions, changes, removals and the sites kept, each kind in slug order.
struct Plan {
  std::vector<SiteStep> steps;

  /// Whether applying it would change the instance.
  bool changes() const;
};

/// Calls `each` with every record of the instance's site list `list`, one at a time, in its order, and
/// the first number of it that would not go back unchanged (or nothing); `each` may keep the record.
/// Throws Failure when the list is not a JSON list of objects.
void eachSiteRecord(std::string_view list,
                    const std::function<void(OrderedJson& record, const std::string& inexact)>& each);

/// Makes the plan of `file` (sorted by slug) against the instance's records, handed over one at a time.
class Planner {
 public:
  Planner(const std::vector<FileSite>& file, bool prune);

  /// Plans the site of one record of the instance. Throws Failure for a record without a slug.
  void record(OrderedJson record, const std::string& inexact);

  /// The plan, once every record is handed over.
  Plan finish();

 private:
  const std::vector<FileSite>& file_;
  bool prune_;
  std::vector<bool> onInstance_;
  Plan plan_;
};

/// Writes the plan for a person: each step, its fields with their old and new values, and a last
/// line that counts them ("no changes" for none); `colour` draws the step words.
void printPlan(std::ostream& out, const Plan& plan, bool colour);

/// The plan as the client's own JSON: {"add", "change", "keep", "remove"}. A secret shows only the
/// variable it comes from.
OrderedJson planJSON(const Plan& plan);

/// The number of fields `step` writes, as apply reports it ("2 fields").
std::string fieldCount(const SiteStep& step);

}  // namespace quarnel
