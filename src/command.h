// The declaration of a command: the one place that says what a command is called, which flags and
// operands it takes and which function runs it. The routing table, the words messages, its flag
// parser and shell completion are all read from it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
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

/// A list of at most N values written in a declaration. Unlike a vector it is a constant: the compiler
/// lays it out, so declarations made of such lists run no code when the program starts, and every run
/// does not page in the code of every command to build them.
template <class T, size_t N>
class DeclaredList {
 public:
  constexpr DeclaredList() = default;
  constexpr DeclaredList(std::initializer_list<T> values) : size_(values.size()) {
    if (values.size() > N) throw std::length_error("a declared list holds more values than it has room for");
    for (size_t i = 0; i < size_; ++i) values_[i] = values.begin()[i];
  }

  constexpr const T* begin() const { return values_.data(); }
  constexpr const T* end() const { return values_.data() + size_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T& operator[](size_t index) const { return values_[index]; }
  constexpr const T& back() const { return values_[size_ - 1]; }

 private:
  std::array<T, N> values_{};
  size_t size_ = 0;
};

/// One command, declared once in the unit that implements it.
struct Command {
  /// The words that run it: one ("audit") or two ("pin create").
  DeclaredList<std::string_view, 2> words{};
  /// Other spellings of its last word ("ls" beside "list").
  DeclaredList<std::string_view, 2> aliases{};
  /// Every flag it takes; its handler binds each of them and no other.
  DeclaredList<FlagSpec, 24> flags{};
  /// What its positional arguments name, in order.
  DeclaredList<Operand, 4> operands{};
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
