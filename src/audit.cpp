#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "commands.h"
#include "logs.h"
#include "render.h"
#include "sites.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr const char* auditUsage = "audit <slug> [--limit N]";

/// The table row of `entry`, whose texts it takes over.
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

void audit(App& app, const Args& args) {
  int64_t limit = 200;
  FlagSet flags(auditCommand);
  flags.integer("limit", &limit);
  const std::vector<std::string> positional = parseCommand(flags, args);
  if (positional.size() != 1) throw UsageError(auditUsage);
  checkLimit(limit);
  const std::string path = fmt::format("{}/audit?limit={}", sitePath(positional[0]), limit);
  static const auto shown = AuditEntry::shape().select({"ts", "event", "method", "subject", "ip", "detail"});
  printLog(app, path, {"TS", "EVENT", "METHOD", "SUBJECT", "IP", "DETAIL"}, shown, addAuditRow);
}

constinit const Command auditCommand = {
    .words = {"audit"},
    .flags = {
        {"limit", FlagKind::Integer},
    },
    .operands = {Operand::Slug},
    .handler = audit,
};

}  // namespace quarnel
