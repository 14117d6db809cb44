// Small pieces shared by the log and statistics commands: blank cells, UTC day arguments and rows
// that take their cells over without copying them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "errors.h"
#include "render.h"
#include "text.h"
#include "timestamp.h"

namespace quarnel {

/// Throws UsageError "<flag> must be YYYY-MM-DD" unless `day` is empty or one real calendar day.
inline void checkDay(std::string_view day, std::string_view flag) {
  if (!day.empty() && !parseDate(day)) throw UsageError(std::string(flag) + " must be YYYY-MM-DD");
}

/// A table row made of `cells`, moved in rather than copied.
template <class... Cells>
Row makeRow(Cells&&... cells) {
  Row row;
  row.reserve(sizeof...(cells));
  (row.emplace_back(std::forward<Cells>(cells)), ...);
  return row;
}

}  // namespace quarnel
