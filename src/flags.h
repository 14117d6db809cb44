// The command line: global flags taken out of the whole line, per-command flag sets, comma lists
// and time arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "timestamp.h"

namespace quarnel {

/// The global flags of one run.
struct Globals {
  std::string url;
  std::string token;
  std::string prefix;
  std::string context;
  bool insecure = false;
  bool jsonOut = false;
  /// The jq expression of --jq, which also sets jsonOut; empty when not given.
  std::string jq;
  bool help = false;
  bool setURL = false;
  bool setToken = false;
  bool setPrefix = false;
};

/// The global flags and, in order, the arguments left for the command.
struct SplitArgs {
  Globals globals;
  std::vector<std::string> rest;
};

/// A global flag: its name, the placeholder of its value (none for a switch), its help text in the
/// usage text (none for those it leaves out), and the members of Globals it fills: `value` for a
/// flag with a value; `presence` is set when the flag is given, or for a switch when it is on.
struct GlobalFlag {
  std::string_view name;
  std::string_view placeholder;
  std::string_view help;
  std::string Globals::*value;
  bool Globals::*presence;

  /// How it is typed, its value named by its placeholder: "--url <base>".
  std::string typed() const {
    return placeholder.empty() ? std::string(name) : std::string(name) + " " + std::string(placeholder);
  }
};

/// Every global flag, in the order the usage text and completion list them.
std::span<const GlobalFlag> globalFlags();

/// Takes the global flags out of `args`. Throws UsageError for a malformed global flag.
SplitArgs splitGlobals(const std::vector<std::string>& args);

/// A flag value that collects comma lists: `--host a,b --host c` gives a, b, c.
struct Repeatable {
  std::vector<std::string> values;
};

/// A flag that may stand bare or carry a text joined by "=".
struct OptionalString {
  bool set = false;
  std::string value;
};

/// A UTC calendar day that a text flag gives as YYYY-MM-DD, as typed; empty unless given.
struct Day {
  std::string text;
};

/// The span a duration flag gives; unset unless given.
using Duration = std::optional<std::chrono::seconds>;

/// What a command flag holds, and so how it is read.
enum class FlagKind {
  Text,        // the next argument, or the text after "="
  Integer,     // an integer literal in any of Go's bases
  Boolean,     // a switch that stands bare or takes a truth value after "="
  Repeatable,  // comma lists, collected over every use
  Optional,    // stands bare, or carries a text after "="
  Duration,    // a count and a unit (90s, 10m, 1h, 2d), greater than zero and within a century
};

/// Whether a flag of `kind` takes the next argument as its value when no "=" joins one.
bool takesValue(FlagKind kind);

// The kind of flag a member of each type is read as.
constexpr FlagKind kindOf(const std::string*) { return FlagKind::Text; }
constexpr FlagKind kindOf(const int64_t*) { return FlagKind::Integer; }
constexpr FlagKind kindOf(const bool*) { return FlagKind::Boolean; }
constexpr FlagKind kindOf(const Repeatable*) { return FlagKind::Repeatable; }
constexpr FlagKind kindOf(const OptionalString*) { return FlagKind::Optional; }
constexpr FlagKind kindOf(const Day*) { return FlagKind::Text; }
constexpr FlagKind kindOf(const Duration*) { return FlagKind::Duration; }

// Reading one flag's `value` into its member; `name` (without dashes) words the errors, which are
// UsageErrors.
void storeFlag(std::string& target, std::string_view name, const std::string& value);
void storeFlag(int64_t& target, std::string_view name, const std::string& value);
void storeFlag(bool& target, std::string_view name, const std::string& value);
void storeFlag(Repeatable& target, std::string_view name, const std::string& value);
void storeFlag(OptionalString& target, std::string_view name, const std::string& value);
void storeFlag(Day& target, std::string_view name, const std::string& value);
/// A text that is no count and unit, or whose seconds do not fit 64 bits, reads as no time at all,
/// which the bounds of the kind refuse once the operands are counted.
void storeFlag(Duration& target, std::string_view name, const std::string& value);

// A default worth telling in the manual page: numbers, and switches that are on; empty otherwise.
std::string defaultText(const std::string& value);
std::string defaultText(int64_t value);
std::string defaultText(bool value);
std::string defaultText(const Repeatable& value);
std::string defaultText(const OptionalString& value);
std::string defaultText(const Day& value);
std::string defaultText(const Duration& value);

/// Stands for the options struct `Options` where its type is not known: flags carry the tag of the
/// struct their member belongs to, and the parser refuses to fill a struct of another type.
template <class Options>
inline constexpr char optionsTag = 0;

template <class Member>
struct MemberOf;
template <class Owner, class Value>
struct MemberOf<Value Owner::*> {
  using Options = Owner;
  using Type = Value;
};

struct FlagSpec;

// Refusing a value read into a member that its declaration `flag` does not allow, with the usage
// error worded from the declaration: an integer out of its bounds, a duration that is none, a day
// that is none. A member of any other type takes every value it reads.
void checkFlag(int64_t value, const FlagSpec& flag);
void checkFlag(const Duration& value, const FlagSpec& flag);
void checkFlag(const Day& value, const FlagSpec& flag);
template <class Value>
void checkFlag(const Value& value, const FlagSpec& flag) = delete;

/// One flag as a command declares it: its name (without dashes), kind, help text and the member of
/// the command's options struct that receives its value, which also holds its default; the bounds
/// of an integer, and the switch a flag is given only with.
struct FlagSpec {
  std::string_view name;
  FlagKind kind = FlagKind::Text;
  std::string_view help;
  /// What the manual page calls its value ("day"); empty for the word of its kind.
  std::string_view placeholder;
  /// Reads a value into the member of `options`, an options struct of the type `owner` tags.
  void (*store)(void* options, std::string_view name, const std::string& value) = nullptr;
  /// The member's default as defaultText words it.
  std::string (*defaultValue)() = nullptr;
  const void* owner = nullptr;
  /// Refuses the value the member holds in `options` by checkFlag; null for a member of a type that
  /// takes every value it reads.
  void (*check)(const void* options, const FlagSpec& flag) = nullptr;
  /// The least and the most an integer flag may be.
  int64_t least = std::numeric_limits<int64_t>::min();
  int64_t most = std::numeric_limits<int64_t>::max();
  /// The switch the flag is given only with, and whose value matters only when it is on ("follow"
  /// for --for); empty for none.
  std::string_view prerequisite{};
  /// Whether that switch is on in `options`.
  bool (*prerequisiteOn)(const void* options) = nullptr;

  /// This integer flag with a least value: "--limit must be at least 1" below it.
  constexpr FlagSpec atLeast(int64_t low) const { return between(low, most); }

  /// This integer flag with bounds: "--jobs must be at least 1" below, "--jobs must be at most 256" above.
  constexpr FlagSpec between(int64_t low, int64_t high) const {
    if (kind != FlagKind::Integer) throw std::logic_error("only an integer flag has bounds");
    FlagSpec bounded = *this;
    bounded.least = low;
    bounded.most = high;
    return bounded;
  }

  /// This flag given only with the switch `member` of the same options struct, called `switchName`:
  /// "--for needs --follow" without it, and its value checked only with it.
  template <auto member>
  constexpr FlagSpec needs(std::string_view switchName) const {
    using Options = typename MemberOf<decltype(member)>::Options;
    static_assert(std::is_same_v<typename MemberOf<decltype(member)>::Type, bool>, "a flag needs a switch");
    if (owner != &optionsTag<Options>) throw std::logic_error("a flag needs a switch of its own options struct");
    FlagSpec dependent = *this;
    dependent.prerequisite = switchName;
    dependent.prerequisiteOn = [](const void* options) { return static_cast<const Options*>(options)->*member; };
    return dependent;
  }
};

/// The FlagSpec::check of `member`: checkFlag of its value, or null when its type takes every value.
template <auto member>
constexpr auto checkOf() -> void (*)(const void*, const FlagSpec&) {
  using Options = typename MemberOf<decltype(member)>::Options;
  using Type = typename MemberOf<decltype(member)>::Type;
  if constexpr (requires(const Type& value, const FlagSpec& flag) { checkFlag(value, flag); }) {
    return [](const void* options, const FlagSpec& flag) {
      checkFlag(static_cast<const Options*>(options)->*member, flag);
    };
  } else {
    return nullptr;
  }
}

/// The declaration of a flag read into `member`, a pointer to a member of an options struct:
/// flag<&AuditOptions::limit>("limit", "how many entries"). Its kind, and so the word the manual
/// page names its value by, and the check of its value follow from the member's type, its default
/// from the struct's initialiser. A value the kind does not describe well gets its own name for the
/// manual page: flag<&RequestsOptions::from>("from", "day", "earliest UTC day, YYYY-MM-DD").
template <auto member>
constexpr FlagSpec flag(std::string_view name, std::string_view placeholder, std::string_view help) {
  using Options = typename MemberOf<decltype(member)>::Options;
  using Type = typename MemberOf<decltype(member)>::Type;
  return {
      .name = name,
      .kind = kindOf(static_cast<const Type*>(nullptr)),
      .help = help,
      .placeholder = placeholder,
      .store = [](void* options, std::string_view flagName,
                  const std::string& value) { storeFlag(static_cast<Options*>(options)->*member, flagName, value); },
      .defaultValue = [] { return defaultText(Options{}.*member); },
      .owner = &optionsTag<Options>,
      .check = checkOf<member>(),
  };
}

template <auto member>
constexpr FlagSpec flag(std::string_view name, std::string_view help) {
  return flag<member>(name, "", help);
}

/// What the parser read from one command line besides the options: the positional arguments and
/// the names of the flags the line really set, whatever their values.
struct CommandLine {
  std::vector<std::string> operands;
  std::set<std::string> given;
};

/// Reads the flags of `args` into `options` (a struct of the type `optionsTag` tags) by the
/// declarations `flags`, and fills `line` with the positional arguments and the given flags.
/// Throws UsageError for a malformed or undeclared flag, std::logic_error for a declared flag of
/// another options struct.
void parseFlags(std::span<const FlagSpec> flags, const std::vector<std::string>& args, void* options,
                const void* optionsTag, CommandLine& line);

/// Refuses, by their declarations among `flags`, the values of the flags `line` gave that parseFlags
/// read into `options` (see FlagSpec::check and FlagSpec::prerequisite): the integers first, then
/// the other kinds, each in the order declared, and last the flags given only with a switch. The
/// command's parser calls it once the operands are counted. Throws UsageError.
void checkFlags(std::span<const FlagSpec> flags, const void* options, const CommandLine& line);

/// Where the last of `args` stands among a command's arguments, as the flag parser reads them.
struct ArgumentPosition {
  /// The parser would still read a flag after `args`.
  bool flagsOpen = true;
  /// The last argument is a flag that takes the word after it as its value.
  bool flagValue = false;
  /// The number of positional arguments in `args`.
  size_t operands = 0;
};

/// Walks `args` as parseFlags does, without reading values or refusing anything.
ArgumentPosition positionAfter(std::span<const FlagSpec> flags, const std::vector<std::string>& args);

/// The non-empty, trimmed entries of a comma list, in order.
std::vector<std::string> splitList(std::string_view text);

/// A timestamp or a duration from `now` (30d, 12h, 90m) as RFC 3339 UTC text to the second.
/// Throws Failure ("empty timestamp", or the not-a-timestamp message); callers wrap it.
std::string parseWhen(std::string_view text, Timestamp now);

/// parseWhen of an --expires value. Throws UsageError ("--expires: " and parseWhen's reason).
std::string parseExpires(std::string_view text, Timestamp now);

/// What an `--upstream` value names; a scheme or port it leaves out is not produced.
struct UpstreamParts {
  std::optional<std::string> scheme;
  std::string host;
  std::optional<int64_t> port;
};

/// Reads an `--upstream` value such as "toaster:3000" or "https://toaster:8443". Throws UsageError.
UpstreamParts parseUpstream(std::string_view text);

}  // namespace quarnel
