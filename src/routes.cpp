// Dispatch and the route listing made from the command table, and the lookups into one declaration.
#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands.h"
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
std::string wordsMessage(const std::string& word) {
  std::vector<std::string> seconds;
  for (const Command* command : commandTable()) {
    if (command->words.size() == 2 && command->words[0] == word && !command->usage.empty()) {
      seconds.emplace_back(command->words[1]);
    }
  }
  return word + " " + join(seconds, " | ");
}

/// The command that `args` names, or null; throws the group's words message when the first word
/// names a group and the second word none of its commands.
const Command* find(const Args& args) {
  bool group = false;
  for (const Command* command : commandTable()) {
    if (command->words.size() == 1 && spells(*command, args[0])) return command;
    if (command->words.size() == 2 && command->words[0] == args[0]) {
      group = true;
      if (args.size() >= 2 && spells(*command, args[1])) return command;
    }
  }
  if (group) throw UsageError(wordsMessage(args[0]));
  return nullptr;
}

}  // namespace

void dispatch(App& app, const Args& args) {
  const Command* command = find(args);
  if (!command) throw UsageError(fmt::format("unknown command {} — `quarnel help` lists them", quote(args[0])));
  command->handler(app, *command, Args(args.begin() + static_cast<std::ptrdiff_t>(command->words.size()), args.end()));
}

std::vector<Route> routeList() {
  std::vector<Route> list;
  for (const Command* command : commandTable()) {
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

std::string Command::name() const { return join({words.begin(), words.end()}, " "); }

const Operand* Command::operandAt(size_t index) const {
  if (index < operands.size()) return &operands[index];
  const bool repeats = arity == Arity::RepeatsLast || arity == Arity::AnyOfLast;
  return repeats && !operands.empty() ? &operands.back() : nullptr;
}

const FlagSpec* Command::flag(std::string_view flag) const {
  for (const FlagSpec& declared : flags) {
    if (declared.name == flag) return &declared;
  }
  return nullptr;
}

std::string Command::usageError() const {
  if (operands.empty() && arity == Arity::Exact) return name() + " takes no arguments";
  std::string message(synopsis.empty() ? usage[0].synopsis : synopsis);
  if (synopsisNote) message += "\n" + synopsisNote();
  return message;
}

namespace {

/// Whether `line` has its operands replaced by the command's operand switch, which is on; throws
/// UsageError when operands come with the switch on, or a flag that only it allows without it.
bool switchedOffOperands(const Command& command, const void* options, const void* optionsTag, const CommandLine& line) {
  const OperandSwitch* operandSwitch = command.operandSwitch;
  if (!operandSwitch) return false;
  if (operandSwitch->owner != optionsTag) {
    throw std::logic_error(fmt::format("--{} is declared on the options of another command", operandSwitch->name));
  }
  if (operandSwitch->on(options)) {
    if (!line.operands.empty()) throw UsageError(std::string(operandSwitch->synopsis));
    return true;
  }
  for (const std::string_view flag : operandSwitch->only) {
    if (line.given.contains(std::string(flag)))
      throw UsageError(fmt::format("--{} needs --{}", flag, operandSwitch->name));
  }
  return false;
}

}  // namespace

void parseCommand(const Command& command, const Args& args, void* options, const void* optionsTag, CommandLine& line) {
  if (command.parsesFlags()) {
    parseFlags(command.flags, args, options, optionsTag, line);
  } else {
    line.operands = args;
  }
  if (switchedOffOperands(command, options, optionsTag, line)) return;
  const size_t count = line.operands.size();
  const bool fits =
      command.arity == Arity::Unchecked || command.arity == Arity::AnyOfLast ||
      (command.arity == Arity::RepeatsLast ? count >= command.operands.size() : count == command.operands.size());
  if (!fits) throw UsageError(command.usageError());
}

}  // namespace quarnel
