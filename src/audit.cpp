#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "commands.h"
#include "log_records.h"
#include "logs.h"
#include "render.h"
#include "sites.h"

namespace quarnel {

namespace {

constexpr const char* auditUsage = "audit <slug> [--limit N]";

/// The table row of `entry`, whose texts it takes over.
Row auditRow(AuditEntry& entry) {
  return makeRow(fmtTime(entry.Ts), std::move(entry.Event), orDash(std::move(entry.Method)),
                 orDash(clip(entry.Subject, 28)), orDash(std::move(entry.Ip)), orDash(clip(entry.Detail, 32)));
}

}  // namespace

void audit(App& app, const Args& args) {
  int64_t limit = 200;
  FlagSet flags(auditCommand);
  flags.integer("limit", &limit);
  const std::vector<std::string> positional = parseCommand(flags, args);
  if (positional.size() != 1) throw UsageError(auditUsage);
  if (limit < 1) throw UsageError("--limit must be at least 1");
  const std::string path = fmt::format("{}/audit?limit={}", sitePath(positional[0]), limit);

  if (app.globals.jsonOut) return printJSON(app.out, app.client().getChecked<std::vector<AuditEntry>>(path));
  std::vector<AuditEntry> entries;
  app.client().getJSON(path, entries);

  std::vector<Row> rows;
  rows.reserve(entries.size());
  for (AuditEntry& entry : entries) rows.push_back(auditRow(entry));
  table(app.out, {"TS", "EVENT", "METHOD", "SUBJECT", "IP", "DETAIL"}, rows);
}

const Command auditCommand = {
    .words = {"audit"},
    .flags = {
        {"limit", FlagKind::Integer},
    },
    .operands = {Operand::Slug},
    .handler = audit,
};

}  // namespace quarnel
