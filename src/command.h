// The declaration of a command: the one place that says what a command is called, which flags and
// operands it takes and which function runs it. The routing table, the words messages, its flag
// parser and shell completion are all read from it.
#pragma once

#include <string>
#include <vector>

#include "flags.h"

namespace quarnel {

class App;

using Args = std::vector<std::string>;

/// A command handler: receives the arguments after its command words; throws on failure.
using Handler = void (*)(App& app, const Args& args);

/// What a positional argument names, and so what completes it.
enum class Operand {
  Slug,     // a site on the instance
  Context,  // a stored context
  Name,     // a name not yet stored
  Id,       // an id or code the instance gave out
  Field,    // a writable field path with its value, key=value
  Shell,    // bash, zsh or fish
};

/// One command, declared once in the unit that implements it.
struct Command {
  /// The words that run it: one ("audit") or two ("pin create").
  std::vector<std::string> words{};
  /// Other spellings of its last word ("ls" beside "list").
  std::vector<std::string> aliases{};
  /// Every flag it takes; its handler binds each of them and no other.
  std::vector<FlagSpec> flags{};
  /// What its positional arguments name, in order.
  std::vector<Operand> operands{};
  /// The last operand may be given any number of times.
  bool repeatsLast = false;
  Handler handler = nullptr;

  /// Its words joined by spaces, as the usage text writes them.
  std::string name() const;
  /// The operand at position `index` of its positional arguments, or null past the last.
  const Operand* operandAt(size_t index) const;
  /// The declared flag called `flag` (without dashes), or null.
  const FlagSpec* flag(std::string_view flag) const;
};

}  // namespace quarnel
