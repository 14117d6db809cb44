// Finding a command of a table by its words, and listing the command lines a table accepts.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "command.h"

namespace quarnel {

/// Runs the command of `table` that the first words of `args` name, with the arguments after them.
/// Throws UsageError for an unknown command word, or the words message of a group for a missing or
/// unknown second word.
void dispatch(App& app, std::span<const Command* const> table, const Args& args);

/// One command line that a command table accepts: its one or two words and the declaration
/// they run.
struct Route {
  std::vector<std::string> words;
  const Command* command;
};

/// Every command line `table` accepts, aliases included and hidden commands left out, in the
/// table's order.
std::vector<Route> routeList(std::span<const Command* const> table);

}  // namespace quarnel
