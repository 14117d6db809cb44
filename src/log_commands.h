// The small pieces the log and statistics commands share: UTC day arguments, limits, rows that take
// their cells over without copying them, and the printing of a log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.h"
#include "client.h"
#include "errors.h"
#include "render.h"
#include "timestamp.h"

namespace quarnel {

/// Throws UsageError "<flag> must be YYYY-MM-DD" unless `day` is empty or one real calendar day.
inline void checkDay(std::string_view day, std::string_view flag) {
  if (!day.empty() && !parseDate(day)) throw UsageError(std::string(flag) + " must be YYYY-MM-DD");
}

/// Throws UsageError unless `limit`, the value of --limit, is at least 1.
inline void checkLimit(int64_t limit) {
  if (limit < 1) throw UsageError("--limit must be at least 1");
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
/// the row `rowOf` makes of each entry.
template <class Entry>
void printLog(App& app, const std::string& path, const std::vector<std::string>& headers, Row (*rowOf)(Entry&)) {
  if (app.globals.jsonOut) return printJSON(app.out, app.client().getChecked<std::vector<Entry>>(path));
  std::vector<Entry> entries;
  app.client().getJSON(path, entries);
  std::vector<Row> rows;
  rows.reserve(entries.size());
  for (Entry& entry : entries) rows.push_back(rowOf(entry));
  table(app.out, headers, rows);
}

}  // namespace quarnel
