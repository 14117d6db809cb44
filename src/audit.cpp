#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "log_commands.h"
#include "logs.h"
#include "render.h"
#include "sites.h"
#include "text.h"

namespace quarnel {

namespace {

/// The flags of `audit`.
struct AuditOptions {
  int64_t limit = 200;
};

/// The table row of `entry`, whose texts it takes over.
Row auditRow(AuditEntry& entry) {
  return makeRow(fmtTime(entry.Ts), std::move(entry.Event), orDash(std::move(entry.Method)),
                 orDash(clip(entry.Subject, 28)), orDash(std::move(entry.Ip)), orDash(clip(entry.Detail, 32)));
}

}  // namespace

void audit(App& app, const Parsed<AuditOptions>& line) {
  const int64_t limit = line.options.limit;
  checkLimit(limit);
  const std::string path = fmt::format("{}/audit?limit={}", sitePath(line.operands[0]), limit);
  printLog(app, path, {"TS", "EVENT", "METHOD", "SUBJECT", "IP", "DETAIL"}, auditRow);
}

constinit const Command auditCommand = {
    .words = {"audit"},
    .section = "operations",
    .usage = {{"audit <slug> [--limit N]", "who was let in, when, how, from where"}},
    .flags = {
        flag<&AuditOptions::limit>("limit", "how many entries, newest first (the instance caps it at 2000)"),
    },
    .operands = {Operand::Slug},
    .handler = handle<audit>,
};

}  // namespace quarnel
