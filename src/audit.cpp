#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "commands.h"
#include "logs.h"
#include "render.h"
#include "sites.h"

namespace quarnel {

namespace {

constexpr const char* auditUsage = "audit <slug> [--limit N]";

/// One entry of a site's gate audit log; absent and null texts read as empty.
struct AuditEntry {
  std::optional<Timestamp> Ts;
  std::string Site;
  std::string Event;
  std::string Method;
  std::string Subject;
  std::string Ip;
  std::string UserAgent;
  std::string Detail;

  static const Schema<AuditEntry>& schema() {
    static const auto s = Schema<AuditEntry>()
                              .field("ts", &AuditEntry::Ts)
                              .field("site", &AuditEntry::Site)
                              .field("event", &AuditEntry::Event)
                              .field("method", &AuditEntry::Method)
                              .field("subject", &AuditEntry::Subject)
                              .field("ip", &AuditEntry::Ip)
                              .field("userAgent", &AuditEntry::UserAgent)
                              .field("detail", &AuditEntry::Detail);
    return s;
  }
};

/// The table row of `entry`, whose texts it takes over.
Row auditRow(AuditEntry& entry) {
  return makeRow(fmtTime(entry.Ts), std::move(entry.Event), orDash(std::move(entry.Method)),
                 orDash(clip(entry.Subject, 28)), orDash(std::move(entry.Ip)), orDash(clip(entry.Detail, 32)));
}

}  // namespace

void audit(App& app, const Args& args) {
  int64_t limit = 200;
  FlagSet flags("audit");
  flags.integer("limit", &limit);
  const std::vector<std::string> positional = parseCommand(flags, args);
  if (positional.size() != 1) throw UsageError(auditUsage);
  if (limit < 1) throw UsageError("--limit must be at least 1");
  const std::string path = fmt::format("{}/audit?limit={}", sitePath(positional[0]), limit);

  std::vector<AuditEntry> entries;
  const std::string body = app.client().getJSON(path, entries);
  if (app.globals.jsonOut) return printJSON(app.out, body);

  std::vector<Row> rows;
  rows.reserve(entries.size());
  for (AuditEntry& entry : entries) rows.push_back(auditRow(entry));
  table(app.out, {"TS", "EVENT", "METHOD", "SUBJECT", "IP", "DETAIL"}, rows);
}

}  // namespace quarnel
