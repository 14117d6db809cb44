#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "follow.h"
#include "log_commands.h"
#include "log_records.h"
#include "render.h"
#include "site_records.h"
#include "text.h"

namespace quarnel {

namespace {

/// The flags of `audit`.
struct AuditOptions {
  int64_t limit = 200;
  bool follow = false;
  Duration followFor;
};

/// The most entries the instance sends in one answer, which --follow asks for unless --limit is given.
constexpr size_t auditCap = 2000;

const std::vector<std::string> auditHeaders = {"TS", "EVENT", "METHOD", "SUBJECT", "IP", "DETAIL"};
/// The widths of the columns but the last when rows are printed as they arrive: a time, the common
/// events and ways in, a clipped subject, an IPv4 address.
const std::vector<size_t> auditWidths = {17, 12, 8, 28, 15};

/// Adds the table row of `entry`.
void addAuditRow(Grid& table, const AuditEntry& entry) {
  table.startLine();
  table.addTime(entry.Ts)
      .addClean(entry.Event)
      .addDashed(entry.Method)
      .addClipped(entry.Subject, 28, true)
      .addDashed(entry.Ip)
      .addClipped(entry.Detail, 32, true);
}

}  // namespace

void audit(App& app, const Parsed<AuditOptions>& line) {
  const AuditOptions& options = line.options;
  const int64_t limit = options.follow && !line.given.contains("limit") ? int64_t{auditCap} : options.limit;
  const std::string path = fmt::format("{}/audit?limit={}", sitePath(line.operands[0]), limit);
  if (options.follow) {
    return followLog(app, followOf(app, path, static_cast<size_t>(limit), auditCap, auditHeaders, auditWidths,
                                   options.followFor, addAuditRow));
  }
  printLog(app, path, auditHeaders, auditListMembers(), addAuditRow);
}

constexpr FlagSpec auditFlags[] = {
    flag<&AuditOptions::limit>("limit", "how many entries, newest first (the instance caps it at 2000)").atLeast(1),
    flag<&AuditOptions::follow>("follow", "print new entries as they arrive, until interrupted"),
    flag<&AuditOptions::followFor>("for", "with --follow, stop after this long: 90s, 10m, 1h or 2d")
        .needs<&AuditOptions::follow>("follow"),
};

constinit const Command auditCommand = {
    .words = {"audit"},
    .section = "operations",
    .usage = {{"audit <slug> [--limit N]", "who was let in, when, how, from where"}},
    .flags = auditFlags,
    .operands = {Operand::Slug},
    .handler = handle<audit>,
};

}  // namespace quarnel
