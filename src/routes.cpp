// Dispatch and the route listing, made from a command table.
#include "routes.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "errors.h"
#include "text.h"

namespace quarnel {

namespace {

/// A command word that completion and `routeList` leave out.
bool hidden(const Command& command) { return command.words[0].starts_with("__"); }

/// Whether `word` is the last word of `command` or one of its aliases.
bool spells(const Command& command, const std::string& word) {
  return command.words.back() == word ||
         std::find(command.aliases.begin(), command.aliases.end(), word) != command.aliases.end();
}

/// "pin list | create | revoke": the group `word` and the second words of its commands that the
/// usage text lists. Like the usage text, which scripts compare, the message stays as it is when a
/// command beyond it (one without usage lines) joins the group.
std::string wordsMessage(std::span<const Command* const> table, const std::string& word) {
  std::vector<std::string> seconds;
  for (const Command* command : table) {
    if (command->words.size() == 2 && command->words[0] == word && !command->usage.empty()) {
      seconds.emplace_back(command->words[1]);
    }
  }
  return word + " " + join(seconds, " | ");
}

/// The command that `args` names, or null; throws the group's words message when the first word
/// names a group and the second word none of its commands.
const Command* find(std::span<const Command* const> table, const Args& args) {
  bool group = false;
  for (const Command* command : table) {
    if (command->words.size() == 1 && spells(*command, args[0])) return command;
    if (command->words.size() == 2 && command->words[0] == args[0]) {
      group = true;
      if (args.size() >= 2 && spells(*command, args[1])) return command;
    }
  }
  if (group) throw UsageError(wordsMessage(table, args[0]));
  return nullptr;
}

}  // namespace

void dispatch(App& app, std::span<const Command* const> table, const Args& args) {
  const Command* command = find(table, args);
  if (!command) throw UsageError(fmt::format("unknown command {} — `quarnel help` lists them", quote(args[0])));
  command->handler(app, *command, Args(args.begin() + static_cast<std::ptrdiff_t>(command->words.size()), args.end()));
}

std::vector<Route> routeList(std::span<const Command* const> table) {
  std::vector<Route> list;
  for (const Command* command : table) {
    if (hidden(*command)) continue;
    const std::vector<std::string> words(command->words.begin(), command->words.end());
    list.push_back({words, command});
    for (const std::string_view alias : command->aliases) {
      std::vector<std::string> aliased = words;
      aliased.back() = alias;
      list.push_back({aliased, command});
    }
  }
  return list;
}

}  // namespace quarnel
