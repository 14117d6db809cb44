/*
 * Compares the checked sites of a file with the records of the instance and works out the steps
 * that lead from one to the other. eachSiteRecord hands over the records of the instance's list
 * one by one, Planner::record turns each into a change, remove or keep step, or none if nothing
 * differs, and Planner::finish adds the sites no record matched and sorts the steps. The file's
 * sites must be sorted by slug, and their storage must outlive the plan, whose steps point into
 * it. The finished plan is then shown by printPlan as text or by planJSON as JSON.
 */
#include "site_plan.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "errors.h"
#include "json_cursor.h"
#include "render.h"
#include "text.h"
#include "timestamp.h"

namespace quarnel {

namespace {

using enum FieldKind;

/// How wide a value is shown in the plan before it is clipped.
constexpr size_t valueWidth = 100;

/// Whether the instance holds a client secret for the site of `record`.
bool holdsSecret(const OrderedJson& record) {
  // An absent or non-boolean member counts as no secret.
  const OrderedJson* held = valueAt(record, "sso.hasClientSecret");
  return held && held->is_boolean() && held->get<bool>();
}

/// Whether two timestamps, or a timestamp and what the instance holds, name the same instant.
bool sameInstant(const OrderedJson& held, const OrderedJson& wanted) {
  if (!held.is_string() || !wanted.is_string()) return held == wanted;
  // Compared as instants, so "2026-09-01T02:00:00+02:00" equals "2026-09-01T00:00:00Z" and causes
  // no change. If either text does not parse, the texts themselves are compared.
  const auto a = parseRFC3339(held.get_ref<const std::string&>());
  const auto b = parseRFC3339(wanted.get_ref<const std::string&>());
  return a && b ? *a == *b : held == wanted;
}

/// Whether the instance's whole number `held` is the file's `wanted`, however the instance wrote it.
bool sameNumber(const OrderedJson& held, const OrderedJson& wanted) {
  // `wanted` passed isWholeNumber, so it fits an int64_t. The sign is tested before the cast to
  // unsigned, as -1 would otherwise become 18446744073709551615; a held 3000.0 equals a wanted
  // 3000.
  const int64_t number = wanted.get<int64_t>();
  if (held.is_number_float()) return held.get<double>() == static_cast<double>(number);
  if (held.is_number_unsigned()) return number >= 0 && held.get<uint64_t>() == static_cast<uint64_t>(number);
  return held.is_number_integer() && held.get<int64_t>() == number;
}

/// Whether the instance's `record` already has the file's `wanted` field.
bool alreadyHas(const OrderedJson& record, const FileField& wanted) {
  // Only whether a secret is set is compared, since the record tells no more: a file naming a
  // variable matches any secret held, and a null matches none held.
  if (wanted.field->kind == Secret) return holdsSecret(record) == !wanted.fromEnv.empty();
  const OrderedJson* held = valueAt(record, wanted.field->path);
  // Absent and null count as the same, so a null in the file is no change for a field the record
  // lacks, while an empty list is one.
  if (!held || held->is_null()) return wanted.value.is_null();
  switch (wanted.field->kind) {
    case Time: return sameInstant(*held, wanted.value);
    case Int: return sameNumber(*held, wanted.value);
    default: return *held == wanted.value;
  }
}

/// What the instance holds of `wanted`'s field, as a change shows it.
OrderedJson heldValue(const OrderedJson& record, const FileField& wanted) {
  // A boolean stands in for the secret; shownValue and fieldJSON rely on that when they show the
  // old value.
  if (wanted.field->kind == Secret) return holdsSecret(record);
  const OrderedJson* held = valueAt(record, wanted.field->path);
  return held ? *held : OrderedJson();
}

/// The slug of an instance record. Throws Failure when it has none.
std::string slugOf(const OrderedJson& record) {
  const OrderedJson* slug = valueAt(record, "slug");
  if (!slug || !slug->is_string()) throw Failure("the instance's site list holds a record without a slug");
  return slug->get<std::string>();
}

const FileSite* findSite(const std::vector<FileSite>& file, const std::string& slug) {
  // A binary search, correct only because parseSiteFile returns its sites sorted by slug.
  const auto found = std::lower_bound(file.begin(), file.end(), slug,
                                      [](const FileSite& site, const std::string& s) { return site.slug < s; });
  return found != file.end() && found->slug == slug ? &*found : nullptr;
}

std::string_view kindWord(StepKind kind) {
  // The words are also the keys of planJSON's four lists, so changing one here means changing it
  // there.
  switch (kind) {
    case StepKind::Add: return "add";
    case StepKind::Change: return "change";
    case StepKind::Remove: return "remove";
    case StepKind::Keep: break;
  }
  return "keep";
}

/// The SGR colour of a step's word on a terminal.
std::string_view kindColour(StepKind kind) {
  switch (kind) {
    case StepKind::Add: return "32";
    case StepKind::Change: return "33";
    case StepKind::Remove: return "31";
    case StepKind::Keep: break;
  }
  return "90";
}

/// How the plan shows a value of the file or the instance: JSON text on one line, clipped; the client
/// secret only as whether it is set and, when it comes from the environment, which variable.
std::string shownValue(const FileField& field, const OrderedJson& value, bool wanted) {
  if (field.field->kind == Secret) {
    // `wanted` picks the reading: the file's side goes by `fromEnv`, the instance's side by the
    // boolean from heldValue.
    if (wanted) return field.fromEnv.empty() ? "not set" : "from env " + field.fromEnv;
    return value.get<bool>() ? "set" : "not set";
  }
  return clip(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), valueWidth);
}

void printChange(std::string& text, StepKind kind, const FieldChange& change) {
  const FileField& wanted = *change.wanted;
  const std::string after = shownValue(wanted, wanted.value, true);
  // An added site has no old value: `before` is null there, and shownValue would fail to read a
  // secret's null as a boolean.
  if (kind == StepKind::Add) {
    text += fmt::format("    {}: {}\n", wanted.field->path, after);
  } else {
    text += fmt::format("    {}: {} → {}\n", wanted.field->path, shownValue(wanted, change.before, false), after);
  }
}

std::string stepLine(const SiteStep& step, bool colour) {
  const std::string_view word = kindWord(step.kind);
  const std::string shownWord =
      colour ? fmt::format("\x1b[{}m{}\x1b[0m", kindColour(step.kind), word) : std::string(word);
  const std::string note = step.kind == StepKind::Keep ? "  (only on the instance; --prune removes it)" : "";
  return fmt::format("{} {}{}\n", shownWord, lineSafe(step.slug), note);
}

/// The last line of a printed plan.
std::string countsLine(const Plan& plan) {
  size_t counts[4] = {};
  // The kind serves as an index, so StepKind must number Add, Change, Remove and Keep from 0 to 3,
  // in step with `words`; slot 3 is reported apart.
  for (const SiteStep& step : plan.steps) ++counts[static_cast<size_t>(step.kind)];
  std::vector<std::string> parts;
  const char* words[] = {"to add", "to change", "to remove"};
  for (size_t kind = 0; kind < 3; ++kind) {
    if (counts[kind] > 0) parts.push_back(fmt::format("{} {}", counts[kind], words[kind]));
  }
  // Two additions, one removal and three kept sites give "2 to add, 1 to remove (3 only on the
  // instance, kept)". Kept sites alone still read "no changes", in agreement with Plan::changes().
  std::string line = parts.empty() ? "no changes" : join(parts, ", ");
  if (counts[3] > 0) line += fmt::format(" ({} only on the instance, kept)", counts[3]);
  return line + "\n";
}

OrderedJson fieldJSON(const FieldChange& change, bool withBefore) {
  const FileField& wanted = *change.wanted;
  OrderedJson field = {{"path", wanted.field->path}};
  // A secret's old value becomes {"set": true} or {"set": false}, which cannot be mistaken for the
  // secret.
  if (withBefore) field["old"] = wanted.field->kind == Secret ? OrderedJson{{"set", change.before}} : change.before;
  field["new"] = wanted.fromEnv.empty() ? wanted.value : OrderedJson{{"fromEnv", wanted.fromEnv}};
  return field;
}

}  // namespace

bool Plan::changes() const {
  return std::any_of(steps.begin(), steps.end(), [](const SiteStep& step) { return step.kind != StepKind::Keep; });
}

void eachSiteRecord(std::string_view list,
                    const std::function<void(OrderedJson& record, const std::string& inexact)>& each) {
  // `each` may already have run on earlier records when a later one turns out bad and Failure is
  // thrown, so its effects should stay provisional until this returns.
  constexpr std::string_view notAList = "the instance's site list is not a JSON list of site records: ";
  // The quick road finds where each record stands, so that one record at a time is held as a tree.
  std::vector<std::pair<size_t, size_t>> spans;
  bool quick = true;
  try {
    JsonCursor in(list);
    in.array([&] {
      const size_t start = in.offset();
      in.skip();
      spans.emplace_back(start, in.offset());
    });
    in.finish();
  } catch (const JsonCursor::GiveUp&) {
    // Giving up is no verdict on the list: it is parsed again as a whole below, and that parse
    // words any error.
    quick = false;
  }
  const auto hand = [&](OrderedJson& record, const std::string& inexact) {
    if (!record.is_object()) throw Failure(fmt::format("{}an element is a JSON {}", notAList, record.type_name()));
    each(record, inexact);
  };
  try {
    if (!quick) {
      std::string inexact;
      OrderedJson whole = parseOrderedJSON(list, inexact);
      if (!whole.is_array()) throw Failure(fmt::format("{}it is a JSON {}", notAList, whole.type_name()));
      // With a single parse there is a single `inexact`, passed along with every record; the quick
      // road has one for each record.
      for (OrderedJson& record : whole) hand(record, inexact);
      return;
    }
    for (const auto& [start, end] : spans) {
      std::string inexact;
      OrderedJson record = parseOrderedJSON(list.substr(start, end - start), inexact);
      hand(record, inexact);
    }
  } catch (const DecodeError& e) {
    throw Failure(std::string(notAList) + e.what());
  }
}

Planner::Planner(const std::vector<FileSite>& file, bool prune)
    : file_(file), prune_(prune), onInstance_(file.size(), false) {}

void Planner::record(OrderedJson record, const std::string& inexact) {
  // A copy, so it stays valid when `record` is moved into the step below.
  std::string slug = slugOf(record);
  const FileSite* site = findSite(file_, slug);
  if (!site) {
    plan_.steps.push_back({prune_ ? StepKind::Remove : StepKind::Keep, std::move(slug), {}, {}, {}, nullptr});
    return;
  }
  // Marked before the comparison, because a site without differences returns early and finish()
  // would otherwise add it as new. The subtraction gives its index, as `site` points into file_.
  onInstance_[static_cast<size_t>(site - file_.data())] = true;
  std::vector<FieldChange> changes;
  for (const FileField& wanted : site->fields) {
    // Each change keeps a pointer to the file's field and a copy of the old value.
    if (!alreadyHas(record, wanted)) changes.push_back({&wanted, heldValue(record, wanted)});
  }
  if (changes.empty()) return;
  plan_.steps.push_back({StepKind::Change, std::move(slug), std::move(changes), std::move(record), inexact, site});
}

// Call it once, after the last record: a file site counts as new only if no record had its slug,
// and the plan is moved out at the end.
Plan Planner::finish() {
  for (size_t i = 0; i < file_.size(); ++i) {
    if (onInstance_[i]) continue;
    std::vector<FieldChange> fields;
    for (const FileField& wanted : file_[i].fields) fields.push_back({&wanted, nullptr});
    plan_.steps.push_back({StepKind::Add, file_[i].slug, std::move(fields), {}, {}, &file_[i]});
  }
  std::stable_sort(plan_.steps.begin(), plan_.steps.end(), [](const SiteStep& a, const SiteStep& b) {
    // Sorts by kind first, in the order of StepKind, then by slug, so the output does not depend
    // on the order of the instance's list.
    return std::tie(a.kind, a.slug) < std::tie(b.kind, b.slug);
  });
  // The move is spelled out because returning a member would copy it.
  return std::move(plan_);
}

void printPlan(std::ostream& out, const Plan& plan, bool colour) {
  std::string text;
  for (const SiteStep& step : plan.steps) {
    text += stepLine(step, colour);
    // Remove and Keep steps carry no changes, so they print their own line only.
    for (const FieldChange& change : step.changes) printChange(text, step.kind, change);
  }
  text += countsLine(plan);
  out << text;
}

OrderedJson planJSON(const Plan& plan) {
  // All four lists are made up front, so a reader finds each key even when its list is empty.
  OrderedJson json = {{"add", OrderedJson::array()},
                      {"change", OrderedJson::array()},
                      {"keep", OrderedJson::array()},
                      {"remove", OrderedJson::array()}};
  for (const SiteStep& step : plan.steps) {
    OrderedJson& list = json[std::string(kindWord(step.kind))];
    if (step.kind == StepKind::Remove || step.kind == StepKind::Keep) {
      // Removed and kept sites are listed as bare slugs, the others as objects with their fields.
      list.push_back(step.slug);
      continue;
    }
    OrderedJson fields = OrderedJson::array();
    for (const FieldChange& change : step.changes) fields.push_back(fieldJSON(change, step.kind == StepKind::Change));
    list.push_back({{"slug", step.slug}, {"fields", std::move(fields)}});
  }
  return json;
}

std::string fieldCount(const SiteStep& step) {
  // Gives "1 field", but "0 fields" and "3 fields".
  return fmt::format("{} field{}", step.changes.size(), step.changes.size() == 1 ? "" : "s");
}

}  // namespace quarnel
