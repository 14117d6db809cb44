// The command line: global flags taken out of the whole line, per-command flag sets, comma lists
// and time arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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

/// What a command flag holds, and so how it is read.
enum class FlagKind {
  Text,        // the next argument, or the text after "="
  Integer,     // an integer literal in any of Go's bases
  Boolean,     // a switch that stands bare or takes a truth value after "="
  Repeatable,  // comma lists, collected over every use
  Optional,    // stands bare, or carries a text after "="
};

/// Whether a flag of `kind` takes the next argument as its value when no "=" joins one.
bool takesValue(FlagKind kind);

// The kind of flag a member of each type is read as.
constexpr FlagKind kindOf(const std::string*) { return FlagKind::Text; }
constexpr FlagKind kindOf(const int64_t*) { return FlagKind::Integer; }
constexpr FlagKind kindOf(const bool*) { return FlagKind::Boolean; }
constexpr FlagKind kindOf(const Repeatable*) { return FlagKind::Repeatable; }
constexpr FlagKind kindOf(const OptionalString*) { return FlagKind::Optional; }

// Reading one flag's `value` into its member; `name` (without dashes) words the errors, which are
// UsageErrors.
void storeFlag(std::string& target, std::string_view name, const std::string& value);
void storeFlag(int64_t& target, std::string_view name, const std::string& value);
void storeFlag(bool& target, std::string_view name, const std::string& value);
void storeFlag(Repeatable& target, std::string_view name, const std::string& value);
void storeFlag(OptionalString& target, std::string_view name, const std::string& value);

// A default worth telling in the manual page: numbers, and switches that are on; empty otherwise.
std::string defaultText(const std::string& value);
std::string defaultText(int64_t value);
std::string defaultText(bool value);
std::string defaultText(const Repeatable& value);
std::string defaultText(const OptionalString& value);

/// Stands for the options struct `Options` where its type is not known: flags carry the tag of the
/// struct their member belongs to, and the parser refuses to fill a struct of another type.
template <class Options>
inline constexpr char optionsTag = 0;

/// One flag as a command declares it: its name (without dashes), kind, help text and the member of
/// the command's options struct that receives its value, which also holds its default.
struct FlagSpec {
  std::string_view name;
  FlagKind kind = FlagKind::Text;
  std::string_view help;
  /// What the manual page calls its value ("duration"); empty for the word of its kind.
  std::string_view placeholder;
  /// Reads a value into the member of `options`, an options struct of the type `owner` tags.
  void (*store)(void* options, std::string_view name, const std::string& value) = nullptr;
  /// The member's default as defaultText words it.
  std::string (*defaultValue)() = nullptr;
  const void* owner = nullptr;
};

template <class Member>
struct MemberOf;
template <class Owner, class Value>
struct MemberOf<Value Owner::*> {
  using Options = Owner;
  using Type = Value;
};

/// The declaration of a flag read into `member`, a pointer to a member of an options struct:
/// flag<&AuditOptions::limit>("limit", "how many entries"). Its kind follows from the member's
/// type, its default from the struct's initialiser. A value the kind does not describe well gets
/// its own name for the manual page: flag<&AuditOptions::followFor>("for", "duration", "stop after").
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

/// A span of time given as a count and a unit: 90s, 10m, 1h or 2d. Throws UsageError "<flag> must be
/// a duration greater than zero (90s, 10m, 1h)" for anything else.
std::chrono::seconds parseDuration(std::string_view text, std::string_view flag);

/// What an `--upstream` value names; a scheme or port it leaves out is not produced.
struct UpstreamParts {
  std::optional<std::string> scheme;
  std::string host;
  std::optional<int64_t> port;
};

/// Reads an `--upstream` value such as "toaster:3000" or "https://toaster:8443". Throws UsageError.
UpstreamParts parseUpstream(std::string_view text);

}  // namespace quarnel
