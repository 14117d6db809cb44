// The declaration of a command: the one place that says what a command is called, how the usage
// text tells of it, which flags (with their help) and operands it takes, and which function runs
// it. The routing table, the words messages, the usage text, the manual page, its flag parser, its
// usage errors and shell completion are all read from it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "flags.h"

namespace quarnel {

class App;

using Args = std::vector<std::string>;

/// What the program is, and how its command lines are written: the head of the usage text and the
/// NAME and SYNOPSIS of the manual page.
inline constexpr std::string_view programPurpose = "the admin client for a quarnel-gateway instance";
inline constexpr std::string_view commandLineForm = "<command> [arguments] [flags]";

struct Command;

/// Runs `command` on the arguments after its command words; throws on failure. Declarations make
/// one with `handle`.
using Handler = void (*)(App& app, const Command& command, const Args& args);

/// What a positional argument names, and so what completes it.
enum class Operand {
  Slug,     // a site on the instance
  Context,  // a stored context
  Name,     // a name not yet stored
  Id,       // an id or code the instance gave out
  Field,    // a writable field path with its value, key=value
  Shell,    // bash, zsh or fish
  File,     // a file to read, or "-" for standard input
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

/// How many operands a command takes, besides those it declares one by one.
enum class Arity {
  Exact,        // exactly the declared operands
  RepeatsLast,  // the last declared operand any number of times, at least once
  AnyOfLast,    // the last declared operand any number of times, none included
  Unchecked,    // any number: the handler ignores them, or checks them itself
};

/// A switch that takes the place of a command's operands, as `doctor --all` checks every site rather
/// than the one a slug names: when it is on, the command takes no operands, and the flags it lists
/// are usage errors without it ("--jobs needs --all"). The parser checks both before the count.
struct OperandSwitch {
  /// The switch's flag name, without dashes.
  std::string_view name;
  /// Whether it is on in `options`, an options struct of the type `owner` tags.
  bool (*on)(const void* options) = nullptr;
  const void* owner = nullptr;
  /// The usage error of operands given with it.
  std::string_view synopsis;
  /// The flags that only it allows.
  DeclaredList<std::string_view, 2> only{};
};

/// The OperandSwitch of the boolean `member` of an options struct, whose flag is called `name`.
template <auto member>
constexpr OperandSwitch operandSwitch(std::string_view name, std::string_view synopsis,
                                      std::initializer_list<std::string_view> only) {
  using Options = typename MemberOf<decltype(member)>::Options;
  static_assert(std::is_same_v<typename MemberOf<decltype(member)>::Type, bool>, "an operand switch is a bool");
  return {
      .name = name,
      .on = [](const void* options) { return static_cast<const Options*>(options)->*member; },
      .owner = &optionsTag<Options>,
      .synopsis = synopsis,
      .only = only,
  };
}

/// One line of a command in the usage text: what is typed, and what it does (none when the
/// synopsis leaves no room for it).
struct UsageLine {
  std::string_view synopsis;
  std::string_view summary;
};

/// One command, declared once in the unit that implements it.
struct Command {
  /// The words that run it: one ("audit") or two ("pin create").
  DeclaredList<std::string_view, 2> words{};
  /// Other spellings of its last word ("ls" beside "list").
  DeclaredList<std::string_view, 2> aliases{};
  /// The heading it stands under in the usage text ("sites").
  std::string_view section{};
  /// Its lines in the usage text; none for a command the usage text does not list.
  DeclaredList<UsageLine, 2> usage{};
  /// For a command the usage text leaves out: the heading of the manual page's section that tells of
  /// it ("SITES AS CODE"), under which the page lists its synopsis and flags.
  std::string_view manualSection{};
  /// The usage error for a wrong number of operands, when it is not the first usage line's synopsis.
  std::string_view synopsis{};
  /// Text the usage error adds on the lines after the synopsis (the writable fields of `site set`).
  std::string (*synopsisNote)() = nullptr;
  /// Every flag it takes, each bound to a member of its options struct: a constant array beside
  /// the declaration, as long as the command's own flags, so that a declaration with few flags
  /// (most have none) costs the loader no room or relocations for more.
  std::span<const FlagSpec> flags{};
  /// What its positional arguments name, in order.
  DeclaredList<Operand, 4> operands{};
  Arity arity = Arity::Exact;
  /// The switch that stands in for its operands, if any.
  const OperandSwitch* operandSwitch = nullptr;
  /// A command without flags runs the flag parser all the same, so that an argument that looks
  /// like a flag is refused rather than taken as an operand.
  bool refusesFlags = false;
  Handler handler = nullptr;

  /// Its words joined by spaces, as the usage text writes them.
  std::string name() const;
  /// The operand at position `index` of its positional arguments, or null past the last.
  const Operand* operandAt(size_t index) const;
  /// The declared flag called `flag` (without dashes), or null.
  const FlagSpec* flag(std::string_view flag) const;
  /// Whether its arguments go through the flag parser; otherwise every one is an operand.
  bool parsesFlags() const { return refusesFlags || !flags.empty(); }
  /// The usage error of a wrong number of operands.
  std::string usageError() const;
};

/// The options of a command that has no flags.
struct NoOptions {};

/// One parsed command line: the options struct its flags filled, its operands (as many as the
/// declaration takes) and the flags it really set.
template <class Options>
struct Parsed : CommandLine {
  Options options;
};

/// Reads `args` by `command`'s declaration into `line`: the flags into `options`, of the struct
/// type `optionsTag` tags, then checks the number of operands and the flags' values. Throws UsageError.
void parseCommand(const Command& command, const Args& args, void* options, const void* optionsTag, CommandLine& line);

template <class Options>
Parsed<Options> parseCommand(const Command& command, const Args& args) {
  Parsed<Options> line;
  parseCommand(command, args, &line.options, &optionsTag<Options>, line);
  return line;
}

template <class Run>
struct HandlerOf;
/// A handler of a command without flags: its operands.
template <>
struct HandlerOf<void (*)(App&, const Args&)> {
  using Options = NoOptions;
  template <auto run>
  static void call(App& app, const Parsed<Options>& line) {
    run(app, line.operands);
  }
};
/// A handler of a command with flags: the whole parsed line.
template <class O>
struct HandlerOf<void (*)(App&, const Parsed<O>&)> {
  using Options = O;
  template <auto run>
  static void call(App& app, const Parsed<Options>& line) {
    run(app, line);
  }
};

/// The Handler of a declaration whose command runs `run`: it parses the arguments by the
/// declaration and hands `run` what they say.
template <auto run>
void handle(App& app, const Command& command, const Args& args) {
  using Of = HandlerOf<decltype(run)>;
  Of::template call<run>(app, parseCommand<typename Of::Options>(command, args));
}

}  // namespace quarnel
