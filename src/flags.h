// The command line: global flags taken out of the whole line, per-command flag sets, comma lists
// and time arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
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

/// One flag as a command declares it, without its dashes.
struct FlagSpec {
  std::string_view name;
  FlagKind kind;
};

struct Command;

/// The flags one command declares, each bound to the variable that receives its value. Binding a
/// flag the command does not declare, or with another kind, throws std::logic_error; so does
/// parsing before every declared flag is bound.
class FlagSet {
 public:
  explicit FlagSet(const Command& command) : command_(command) {}

  FlagSet& text(const std::string& name, std::string* target);
  FlagSet& integer(const std::string& name, int64_t* target);
  FlagSet& boolean(const std::string& name, bool* target);
  FlagSet& repeatable(const std::string& name, Repeatable* target);
  FlagSet& optional(const std::string& name, OptionalString* target);

  /// The names of the flags the parsed line really set, whatever their values.
  const std::set<std::string>& given() const { return given_; }

 private:
  using Target = std::variant<std::string*, int64_t*, bool*, Repeatable*, OptionalString*>;
  friend std::vector<std::string> parseCommand(FlagSet& flags, const std::vector<std::string>& args);

  /// Binds the declared flag `name` (without dashes) of `kind` to `target`.
  FlagSet& define(const std::string& name, FlagKind kind, Target target);

  /// Parses the flag at `args[pos]` and moves `pos` past what it used; false when flags end there.
  bool parseOne(const std::vector<std::string>& args, size_t& pos);

  const Command& command_;
  std::map<std::string, Target, std::less<>> flags_;
  std::set<std::string> given_;
};

/// Parses `args` with `flags`; returns the positional arguments. Throws UsageError, or
/// std::logic_error when a declared flag was left unbound.
std::vector<std::string> parseCommand(FlagSet& flags, const std::vector<std::string>& args);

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
