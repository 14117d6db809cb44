// The small pieces the log and statistics commands share: the members of each log's entries its table
// shows, rows that take their cells over without copying them, and the printing of a log.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "client.h"
#include "json.h"
#include "log_records.h"
#include "render.h"

namespace quarnel {

/// The members of an audit entry that the audit table shows.
inline const MemberSelection& auditListMembers() {
  static const MemberSelection shown = AuditEntry::shape().select({"ts", "event", "method", "subject", "ip", "detail"});
  return shown;
}

/// The members of a request log entry that the request table shows.
inline const MemberSelection& requestListMembers() {
  static const MemberSelection shown =
      RequestEntry::shape().select({"ts", "status", "method", "path", "ip", "bot", "subject", "access"});
  return shown;
}

/// A table row made of `cells`, moved in rather than copied.
template <class... Cells>
Row makeRow(Cells&&... cells) {
  Row row;
  row.reserve(sizeof...(cells));
  (row.emplace_back(std::forward<Cells>(cells)), ...);
  return row;
}

/// Prints the log at `path`: with --json the answer as received, else a table under `headers` with
/// the row `addRow` adds for each entry, of which only the members in `shown` are read.
template <class Entry>
void printLog(App& app, const std::string& path, const std::vector<std::string>& headers, const MemberSelection& shown,
              void (*addRow)(Grid&, const Entry&)) {
  if (app.globals.jsonOut) return printJSON(app.out, app.client().getChecked<std::vector<Entry>>(path));
  Grid table;
  table.startLine();
  for (const std::string& header : headers) table.add(header);
  app.client().getEach<Entry>(
      path, shown, [&](const Entry& entry) { addRow(table, entry); }, [&] { table.keepLines(1); });
  writeTable(app.out, table);
}

}  // namespace quarnel
