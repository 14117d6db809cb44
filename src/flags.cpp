#include "flags.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "errors.h"
#include "text.h"

namespace quarnel {

namespace {

// ---- Truth values, shared by the global switches and the command switches ----

/// The meaning of one of the twelve accepted truth spellings; nullopt for anything else.
std::optional<bool> readTruth(std::string_view text) {
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == on) return true;
  }
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == off) return false;
  }
  return std::nullopt;
}

// ---- Global flags ----

constexpr GlobalFlag globalFlagTable[] = {
    {"--url", "<base>", "instance base URL, e.g. https://gateway.example.com", &Globals::url, &Globals::setURL},
    {"--token", "<tok>", "admin bearer token", &Globals::token, &Globals::setToken},
    {"--prefix", "<path>", "reserved prefix, when the instance does not use /_quarnel", &Globals::prefix,
     &Globals::setPrefix},
    {"--context", "<name>", "use a stored context that is not the active one", &Globals::context, nullptr},
    {"--json", "", "machine-readable output on every read command", nullptr, &Globals::jsonOut},
    // Left out of the usage text, which scripts compare; the manual page and the README tell of it.
    {"--jq", "<expression>", "", &Globals::jq, &Globals::jsonOut},
    {"--insecure", "", "skip TLS verification (local rehearsal only)", nullptr, &Globals::insecure},
    {"--help", "", "", nullptr, &Globals::help},
    {"-h", "", "", nullptr, &Globals::help},
};

/// The global flag named `name`, or null.
const GlobalFlag* lookup(std::string_view name) {
  const auto found = std::find_if(std::begin(globalFlagTable), std::end(globalFlagTable),
                                  [&](const GlobalFlag& flag) { return flag.name == name; });
  return found == std::end(globalFlagTable) ? nullptr : found;
}

/// `typed` spelled as the global flag tables spell names: a single leading dash becomes two.
std::string normalisedName(std::string_view typed) {
  if (startsWith(typed, "--") || typed == "-h" || !startsWith(typed, "-")) return std::string(typed);
  return "-" + std::string(typed);
}

/// Switches `flag` on, or reads `value` as a truth value when the argument carried one.
void applySwitch(Globals& globals, const GlobalFlag& flag, std::string_view typed,
                 const std::optional<std::string>& value) {
  if (!value) {
    globals.*flag.presence = true;
    return;
  }
  const std::optional<bool> truth = readTruth(*value);
  if (!truth) throw UsageError(fmt::format("{}: {} is not a boolean", typed, quote(*value)));
  if (*truth) globals.*flag.presence = true;
}

// ---- Command flag values ----

constexpr std::string_view parseError = "parse error";

// The longest span a duration flag takes: a century, so that the span in milliseconds and the
// instant it ends at both fit.
constexpr std::chrono::seconds longestSpan{int64_t{100} * 366 * 24 * 3600};

/// How the flag parser words a problem of an integer value.
std::string_view integerProblemText(IntegerProblem problem) {
  return problem == IntegerProblem::Range ? "value out of range" : parseError;
}

// ---- Time arguments ----

/// The seconds in one unit of a relative duration ("d", "h" or "m"), or 0 for any other letter.
int64_t unitSeconds(char unit) {
  switch (unit) {
    case 'd': return int64_t{24} * 3600;
    case 'h': return 3600;
    case 'm': return 60;
    default: return 0;
  }
}

/// An optionally signed run of decimal digits that fits 64 bits; nullopt otherwise.
std::optional<int64_t> readDecimal(std::string_view text) {
  int64_t value = 0;
  if (readInteger(text, value) != IntegerProblem::None) return std::nullopt;
  return value;
}

/// The instant that an absolute time argument names, read as UTC when it carries no zone.
std::optional<Timestamp> readInstant(std::string_view text) {
  if (auto at = parseRFC3339(text)) return at;
  if (text.size() == 19) return parseRFC3339(std::string(text) + "Z");
  if (text.size() == 16) return parseRFC3339(std::string(text) + ":00Z");
  return parseDate(text);
}

/// `now` moved by a relative duration such as 30d, -2h or 90m, to the second; nullopt when
/// `text` is no such duration or lands outside the years 0000 to 9999.
std::optional<Timestamp> readRelative(std::string_view text, Timestamp now) {
  if (text.size() < 2) return std::nullopt;
  const int64_t unit = unitSeconds(text.back());
  const std::optional<int64_t> count = readDecimal(text.substr(0, text.size() - 1));
  int64_t offset = 0;
  int64_t seconds = 0;
  if (unit == 0 || !count || __builtin_mul_overflow(*count, unit, &offset) ||
      __builtin_add_overflow(now.seconds, offset, &seconds)) {
    return std::nullopt;
  }
  const Timestamp at{seconds, 0};
  if (at < fromCivil(0, 1, 1) || at > fromCivil(9999, 12, 31, 23, 59, 59)) return std::nullopt;
  return at;
}

}  // namespace

SplitArgs splitGlobals(const std::vector<std::string>& args) {
  SplitArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.rest.insert(out.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    const size_t equals = arg.find('=');
    const std::string typed = arg.substr(0, equals);
    const std::optional<std::string> value =
        equals == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(equals + 1));
    const std::string name = normalisedName(typed);
    const GlobalFlag* flag = lookup(name);
    if (flag && flag->value) {
      if (!value && i + 1 == args.size()) throw UsageError(typed + " needs a value");
      out.globals.*flag->value = value ? *value : args[++i];
      if (flag->presence) out.globals.*flag->presence = true;
    } else if (flag) {
      applySwitch(out.globals, *flag, typed, value);
    } else {
      out.rest.push_back(arg);
    }
  }
  return out;
}

std::span<const GlobalFlag> globalFlags() { return globalFlagTable; }

bool takesValue(FlagKind kind) { return kind != FlagKind::Boolean && kind != FlagKind::Optional; }

void storeFlag(std::string& target, std::string_view, const std::string& value) { target = value; }

void storeFlag(int64_t& target, std::string_view name, const std::string& value) {
  if (const IntegerProblem problem = readInteger(value, target, IntegerBase::Prefixed);
      problem != IntegerProblem::None) {
    throw UsageError(fmt::format("invalid value {} for flag -{}: {}", quote(value), name, integerProblemText(problem)));
  }
}

void storeFlag(bool& target, std::string_view name, const std::string& value) {
  const std::optional<bool> truth = readTruth(value);
  if (!truth) throw UsageError(fmt::format("invalid boolean value {} for -{}: {}", quote(value), name, parseError));
  target = *truth;
}

void storeFlag(Repeatable& target, std::string_view, const std::string& value) {
  for (std::string& entry : splitList(value)) target.values.push_back(std::move(entry));
}

void storeFlag(OptionalString& target, std::string_view, const std::string& value) {
  target.set = true;
  if (value != "true") target.value = value;
}

void storeFlag(Day& target, std::string_view, const std::string& value) { target.text = value; }

void storeFlag(Duration& target, std::string_view, const std::string& value) {
  const std::string_view text = value;
  const int64_t unit = text.size() < 2 ? 0 : text.back() == 's' ? 1 : unitSeconds(text.back());
  const std::optional<int64_t> count = unit == 0 ? std::nullopt : readDecimal(text.substr(0, text.size() - 1));
  int64_t seconds = 0;
  if (!count || __builtin_mul_overflow(*count, unit, &seconds)) seconds = 0;
  target = std::chrono::seconds(seconds);
}

std::string defaultText(const std::string& value) { return value; }
std::string defaultText(int64_t value) { return std::to_string(value); }
std::string defaultText(bool value) { return value ? "true" : ""; }
std::string defaultText(const Repeatable&) { return ""; }
std::string defaultText(const OptionalString&) { return ""; }
std::string defaultText(const Day& value) { return value.text; }
std::string defaultText(const Duration&) { return ""; }

void checkFlag(int64_t value, const FlagSpec& flag) {
  if (value < flag.least) throw UsageError(fmt::format("--{} must be at least {}", flag.name, flag.least));
  if (value > flag.most) throw UsageError(fmt::format("--{} must be at most {}", flag.name, flag.most));
}

void checkFlag(const Duration& value, const FlagSpec& flag) {
  if (value && (*value < std::chrono::seconds(1) || *value > longestSpan)) {
    throw UsageError(fmt::format("--{} must be a duration greater than zero (90s, 10m, 1h)", flag.name));
  }
}

void checkFlag(const Day& value, const FlagSpec& flag) {
  if (!value.text.empty() && !parseDate(value.text))
    throw UsageError(fmt::format("--{} must be YYYY-MM-DD", flag.name));
}

namespace {

/// The declaration of the flag called `name` among `flags`, or null.
const FlagSpec* declared(std::span<const FlagSpec> flags, std::string_view name) {
  const auto found = std::find_if(flags.begin(), flags.end(), [&](const FlagSpec& f) { return f.name == name; });
  return found == flags.end() ? nullptr : &*found;
}

/// The index of the first argument that begins with "-" and is not "-" alone: where flags begin.
size_t firstFlag(const std::vector<std::string>& args) {
  const auto found =
      std::find_if(args.begin(), args.end(), [](const std::string& a) { return startsWith(a, "-") && a != "-"; });
  return static_cast<size_t>(found - args.begin());
}

/// Whether `arg` is read as a flag (or as the "--" that ends them) where flags are read.
bool looksLikeFlag(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-'; }

/// The name of the flag `arg` (one or two dashes taken off), and its value when "=" joins one.
std::pair<std::string, std::optional<std::string>> flagParts(const std::string& arg) {
  std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
  const size_t equals = name.find('=');
  if (equals == std::string::npos) return {name, std::nullopt};
  std::string value = name.substr(equals + 1);
  name.resize(equals);
  return {name, value};
}

/// The flag parser of one command line.
class FlagReader {
 public:
  FlagReader(std::span<const FlagSpec> flags, void* options, const void* tag, CommandLine& line)
      : flags_(flags), options_(options), tag_(tag), line_(line) {}

  /// Parses the flag at `args[pos]` and moves `pos` past what it used; false when flags end there.
  bool parseOne(const std::vector<std::string>& args, size_t& pos) {
    if (pos == args.size() || !looksLikeFlag(args[pos])) return false;
    const std::string& arg = args[pos++];
    if (arg == "--") return false;
    auto [name, value] = flagParts(arg);
    if (name.empty() || name[0] == '-') throw UsageError("bad flag syntax: " + arg);
    const FlagSpec* flag = declared(flags_, name);
    if (!flag) {
      if (name == "help" || name == "h") throw UsageError("flag: help requested");
      throw UsageError("flag provided but not defined: -" + name);
    }
    if (flag->owner != tag_) {
      throw std::logic_error(fmt::format("--{} is declared on the options of another command", name));
    }
    if (!value && !takesValue(flag->kind)) {
      value = "true";
    } else if (!value) {
      if (pos == args.size()) throw UsageError("flag needs an argument: -" + name);
      value = args[pos++];
    }
    flag->store(options_, name, *value);
    line_.given.insert(name);
    return true;
  }

 private:
  std::span<const FlagSpec> flags_;
  void* options_;
  const void* tag_;
  CommandLine& line_;
};

/// When checkFlags takes `flag`: the integers first, then the other kinds, and last a flag given
/// only with a switch, whose value matters only once the switch is known on.
enum class CheckRound { Integers, OtherKinds, NeedingASwitch };

CheckRound checkRound(const FlagSpec& flag) {
  if (!flag.prerequisite.empty()) return CheckRound::NeedingASwitch;
  return flag.kind == FlagKind::Integer ? CheckRound::Integers : CheckRound::OtherKinds;
}

/// Refuses `flag`, which the line gave, when the switch it needs is off in `options`, or for the
/// value it holds there.
void checkGiven(const FlagSpec& flag, const void* options) {
  if (flag.prerequisiteOn && !flag.prerequisiteOn(options)) {
    throw UsageError(fmt::format("--{} needs --{}", flag.name, flag.prerequisite));
  }
  if (flag.check) flag.check(options, flag);
}

}  // namespace

void parseFlags(std::span<const FlagSpec> flags, const std::vector<std::string>& args, void* options,
                const void* optionsTag, CommandLine& line) {
  const size_t first = firstFlag(args);
  line.operands.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(first));
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
  FlagReader reader(flags, options, optionsTag, line);
  size_t pos = 0;
  while (reader.parseOne(rest, pos)) {
  }
  line.operands.insert(line.operands.end(), rest.begin() + static_cast<std::ptrdiff_t>(pos), rest.end());
}

void checkFlags(std::span<const FlagSpec> flags, const void* options, const CommandLine& line) {
  for (const CheckRound round : {CheckRound::Integers, CheckRound::OtherKinds, CheckRound::NeedingASwitch}) {
    for (const FlagSpec& flag : flags) {
      if (checkRound(flag) == round && line.given.contains(std::string(flag.name))) checkGiven(flag, options);
    }
  }
}

ArgumentPosition positionAfter(std::span<const FlagSpec> flags, const std::vector<std::string>& args) {
  ArgumentPosition position;
  size_t pos = firstFlag(args);
  position.operands = pos;
  while (pos < args.size() && looksLikeFlag(args[pos])) {
    const std::string& arg = args[pos++];
    if (arg == "--") {
      position.flagsOpen = false;
      break;
    }
    const auto [name, value] = flagParts(arg);
    const FlagSpec* flag = declared(flags, name);
    if (!flag || value || !takesValue(flag->kind)) continue;
    if (pos == args.size()) {
      position.flagValue = true;
      return position;
    }
    ++pos;
  }
  if (pos < args.size()) position.flagsOpen = false;
  position.operands += args.size() - pos;
  return position;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> entries;
  for (const std::string_view piece : split(text, ',')) {
    if (const std::string_view entry = trim(piece); !entry.empty()) entries.emplace_back(entry);
  }
  return entries;
}

std::string parseWhen(std::string_view text, Timestamp now) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) throw Failure("empty timestamp");
  std::optional<Timestamp> at = readInstant(trimmed);
  if (!at) at = readRelative(trimmed, now);
  if (!at) {
    throw Failure(quote(text) + " is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)");
  }
  return formatRFC3339(*at);
}

std::string parseExpires(std::string_view text, Timestamp now) {
  try {
    return parseWhen(text, now);
  } catch (const Failure& e) {
    throw UsageError("--expires: " + std::string(e.what()));
  }
}

UpstreamParts parseUpstream(std::string_view text) {
  UpstreamParts parts;
  std::string_view rest = trim(text);
  if (const size_t separator = rest.find("://"); separator != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, separator);
    if (scheme != "http" && scheme != "https") {
      throw UsageError(fmt::format("--upstream: scheme {} is not http or https", quote(scheme)));
    }
    parts.scheme = std::string(scheme);
    rest.remove_prefix(separator + 3);
  }
  const size_t colon = rest.find(':');
  parts.host = std::string(trim(rest.substr(0, colon)));
  if (parts.host.empty()) {
    throw UsageError("--upstream: no host — it is the container's docker network alias, e.g. toaster:3000");
  }
  if (colon != std::string_view::npos) {
    const std::string_view portText = rest.substr(colon + 1);
    const std::optional<int64_t> port = readDecimal(trim(portText));
    if (!port || *port < 1 || *port > 65535) {
      throw UsageError(fmt::format("--upstream: {} is not a port", quote(portText)));
    }
    parts.port = *port;
  }
  return parts;
}

}  // namespace quarnel
