#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "commands.h"
#include "follow.h"
#include "logs.h"
#include "render.h"
#include "sites.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr const char* auditUsage = "audit <slug> [--limit N]";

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

/// The row of `entry` on its own, for rows printed as they arrive.
Row auditRow(AuditEntry& entry) { return cellsOf(addAuditRow, entry); }

}  // namespace

void audit(App& app, const Args& args) {
  int64_t limit = 200;
  bool follow = false;
  std::string forText;
  FlagSet flags(auditCommand);
  flags.integer("limit", &limit).boolean("follow", &follow).text("for", &forText);
  const std::vector<std::string> positional = parseCommand(flags, args);
  if (positional.size() != 1) throw UsageError(auditUsage);
  checkLimit(limit);
  const auto duration = followFor(flags.given().contains("for"), follow, forText);
  const std::string path = fmt::format("{}/audit?limit={}", sitePath(positional[0]), limit);
  if (follow) {
    return followLog(app, followOf(app, path, static_cast<size_t>(limit), auditHeaders, auditWidths, duration, auditRow));
  }
  printLog(app, path, auditHeaders, auditListMembers(), addAuditRow);
}

constinit const Command auditCommand = {
    .words = {"audit"},
    .flags = {
        {"limit", FlagKind::Integer},
        {"follow", FlagKind::Boolean},
        {"for", FlagKind::Text},
    },
    .operands = {Operand::Slug},
    .handler = audit,
};

}  // namespace quarnel
