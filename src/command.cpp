// The lookups into one declaration, and the parsing of a command line by it.
#include "command.h"

#include <stdexcept>

#include <fmt/format.h>

#include "errors.h"
#include "text.h"

namespace quarnel {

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
  if (switchedOffOperands(command, options, optionsTag, line)) return checkFlags(command.flags, options, line);
  const size_t count = line.operands.size();
  const bool fits =
      command.arity == Arity::Unchecked || command.arity == Arity::AnyOfLast ||
      (command.arity == Arity::RepeatsLast ? count >= command.operands.size() : count == command.operands.size());
  if (!fits) throw UsageError(command.usageError());
  checkFlags(command.flags, options, line);
}

}  // namespace quarnel
