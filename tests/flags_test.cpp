/*
 * Tests the way a command line turns into typed options, as two stages that are checked apart.
 * splitGlobals takes the global flags out of the arguments and hands back the rest; parseCommand
 * fills a command's options struct from arguments like that rest, guided by a table of flag
 * declarations, then counts operands and checks values. The declarations used here are small
 * made-up commands whose flags cover the different member types. The tests are mainly tables of
 * command lines, and refusals are compared by their whole message, prefix included. At the end
 * come splitList and parseWhen, which turn a single text into a list or a UTC time.
 */
#include "flags.h"

#include <chrono>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command.h"
#include "errors.h"
#include "support/thrown.h"
#include "text.h"

namespace quarnel {
namespace {

using Args = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using quarnel::testing::thrown;

// ---- splitGlobals ----

/// The fields of `g` that differ from their start values, in order, as `url="u" setURL jsonOut`.
std::string describe(const Globals& g) {
  std::vector<std::string> parts;
  // An empty value is left out, so `--url=` and a line without --url differ here only by setURL.
  // Quoting keeps a value with spaces readable as one item.
  const auto text = [&](const char* label, const std::string& value) {
    if (!value.empty()) parts.push_back(label + ("=" + quote(value)));
  };
  const auto flag = [&](const char* label, bool value) {
    if (value) parts.push_back(label);
  };
  text("url", g.url);
  text("token", g.token);
  text("prefix", g.prefix);
  text("context", g.context);
  text("jq", g.jq);
  // The order of these calls fixes the order in the expected strings: `-json -insecure` still
  // reads as "insecure jsonOut".
  flag("insecure", g.insecure);
  flag("jsonOut", g.jsonOut);
  flag("help", g.help);
  flag("setURL", g.setURL);
  flag("setToken", g.setToken);
  flag("setPrefix", g.setPrefix);
  return join(parts, " ");
}

TEST(FlagsSplitGlobals, TakesGlobalFlagsOutOfTheLine) {
  // `rest` is what the command would still get to parse, and `globals` is the text that describe()
  // gives.
  struct Case {
    Args args;
    Args rest;
    std::string globals;
  };
  // The splitter knows nothing of a command's own flags: in `--label --json` it takes --json for
  // itself, although --label might have wanted it as a value. A global flag that needs a value
  // takes the next argument whatever it looks like, so `--url -- --json` sets url to "--" and
  // still reads --json. A free `--` ends the search and is dropped, while a later one stays in the
  // rest. `--json=false` does not undo an earlier --json, and --jq turns jsonOut on even with an
  // empty filter.
  const Case cases[] = {
      {{}, {}, ""},
      {{"site", "list", "--json"}, {"site", "list"}, "jsonOut"},
      {{"--json", "site", "list"}, {"site", "list"}, "jsonOut"},
      {{"site", "--json", "list"}, {"site", "list"}, "jsonOut"},
      {{"--url=https://a.example/base/", "site"}, {"site"}, R"(url="https://a.example/base/" setURL)"},
      {{"--url=a=b"}, {}, R"(url="a=b" setURL)"},
      {{"--url="}, {}, "setURL"},
      {{"--url", "u", "--token", "t", "--prefix", "/_p", "--context", "c"},
       {},
       R"(url="u" token="t" prefix="/_p" context="c" setURL setToken setPrefix)"},
      {{"--token", "first", "--token=second"}, {}, R"(token="second" setToken)"},
      {{"--prefix="}, {}, "setPrefix"},
      {{"--context="}, {}, ""},
      {{"--json=false"}, {}, ""},
      {{"--json", "--json=false"}, {}, "jsonOut"},
      {{"--insecure=1", "--help=True"}, {}, "insecure help"},
      {{"-json", "-insecure", "-url", "u", "-help"}, {}, R"(url="u" insecure jsonOut help setURL)"},
      {{"-url=u"}, {}, R"(url="u" setURL)"},
      {{"-h"}, {}, "help"},
      {{"-h=t"}, {}, "help"},
      {{"---json", "---url", "u"}, {"---json", "---url", "u"}, ""},
      {{"--h", "json", "-", "--nope=1"}, {"--h", "json", "-", "--nope=1"}, ""},
      {{"pin", "create", "s", "--label", "--json"}, {"pin", "create", "s", "--label"}, "jsonOut"},
      {{"pin", "create", "s", "--label", "--", "--json"}, {"pin", "create", "s", "--label", "--json"}, ""},
      {{"a", "--", "--url", "x", "--"}, {"a", "--url", "x", "--"}, ""},
      {{"--url", "--help"}, {}, R"(url="--help" setURL)"},
      {{"--url", "--", "--json"}, {}, R"(url="--" jsonOut setURL)"},
      {{"site", "list", "--jq", ".[] | .slug"}, {"site", "list"}, R"(jq=".[] | .slug" jsonOut)"},
      {{"--jq=.a == 1", "-jq", ".b"}, {}, R"(jq=".b" jsonOut)"},
      {{"--jq="}, {}, "jsonOut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    const SplitArgs split = splitGlobals(c.args);
    EXPECT_EQ(split.rest, c.rest);
    EXPECT_EQ(describe(split.globals), c.globals);
  }
}

TEST(FlagsSplitGlobals, ReadsEveryTruthSpellingOfASwitch) {
  // The loop variable is a std::string because `"--json=" + on` could not join two C strings.
  for (const std::string on : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(splitGlobals({"--json=" + on}).globals.jsonOut) << on;
  }
  for (const std::string off : {"0", "f", "F", "FALSE", "false", "False"}) {
    // jsonOut starts out false, so what this shows is that the spelling is accepted; an unknown
    // one such as "yes" throws.
    EXPECT_FALSE(splitGlobals({"--json=" + off}).globals.jsonOut) << off;
  }
}

TEST(FlagsSplitGlobals, RefusesMalformedGlobalFlags) {
  // The message repeats the flag with the dashes the user typed, `-url` or `--url`. The last case
  // has two faults, and the one further left is reported.
  const std::pair<Args, std::string> cases[] = {
      {{"--context"}, "usage error: --context needs a value"},
      {{"site", "--token"}, "usage error: --token needs a value"},
      {{"-url"}, "usage error: -url needs a value"},
      {{"site", "list", "--jq"}, "usage error: --jq needs a value"},
      {{"--json=yes"}, "usage error: --json: \"yes\" is not a boolean"},
      {{"--json="}, "usage error: --json: \"\" is not a boolean"},
      {{"-insecure=on"}, "usage error: -insecure: \"on\" is not a boolean"},
      {{"-h=\tx"}, "usage error: -h: \"\\tx\" is not a boolean"},
      {{"--help=yes", "--url"}, "usage error: --help: \"yes\" is not a boolean"},
  };
  for (const auto& [args, message] : cases) {
    // The init capture gives the lambda a plain reference under the same name, because some
    // compilers refuse to capture a structured binding directly.
    EXPECT_EQ(thrown([&args = args] { splitGlobals(args); }), message) << join(args, " ");
  }
}

// ---- parseCommand ----

/// The options of a "pin create"-like command: a flag of every kind.
struct PinCreateLike {
  std::string label;
  // The initializer doubles as the flag's default: it stays when the flag is absent, and the
  // declaration reports it as "5".
  int64_t maxUses = 5;
  bool dryRun = false;
  // Gathers entries over repeated uses of the flag, where a plain string keeps the last value.
  Repeatable hosts;
  // Keeps whether the flag appeared apart from its text, because the flag may stand alone without
  // a value.
  OptionalString banner;
};

/// What one parse of a "pin create"-like command line produced.
struct ParsedLine {
  // The first five members repeat those of PinCreateLike in the same order; parse() fills this
  // struct by position, so a member added or moved here must be matched there.
  std::string label;
  int64_t maxUses = 5;
  bool dryRun = false;
  Repeatable hosts;
  OptionalString banner;
  Args positional;
  // Flag names without their dashes, each once however often the flag was given.
  std::set<std::string> given;
};

// Each entry ties a flag name to a member, and the member's type decides the kind of flag, so
// changing a type in PinCreateLike changes how its flag is parsed.
constexpr FlagSpec pinCreateLikeFlags[] = {
    flag<&PinCreateLike::label>("label", "a label"),
    flag<&PinCreateLike::maxUses>("max-uses", "a count"),
    flag<&PinCreateLike::dryRun>("dry-run", "a switch"),
    flag<&PinCreateLike::hosts>("host", "a list"),
    flag<&PinCreateLike::banner>("banner", "a switch or a text"),
};

// With the count unchecked, the tests below can pass no operands or many without meeting a usage
// error that has nothing to do with the flags.
const Command pinCreateLike = {
    .words = {"pin", "create"},
    .flags = pinCreateLikeFlags,
    .arity = Arity::Unchecked,
};

// Flattens the parser's result, so that a test can read options, operands and given flags from one
// value. A refused line throws out of here before anything is returned.
ParsedLine parse(const Args& args) {
  const Parsed<PinCreateLike> line = parseCommand<PinCreateLike>(pinCreateLike, args);
  const PinCreateLike& o = line.options;
  return {o.label, o.maxUses, o.dryRun, o.hosts, o.banner, line.operands, line.given};
}

TEST(FlagsParseCommand, SeparatesPositionalArgumentsFromFlags) {
  struct Case {
    Args args;
    Args positional;
    std::string label;
  };
  // A line is a run of operands, which may be empty, then one run of flags, and after that
  // operands to the end. In `s --label x 7 --label y` the 7 ends the flags, so the second --label
  // and y stay as plain text and label keeps "x". A lone `-` counts as an operand, and `--` ends
  // the flags and is dropped, unless it is taken as a value, as in `--label -- s`. A switch or an
  // optional text never takes the next argument, so in `--banner word --label x` it is "word" that
  // ends the flags.
  const Case cases[] = {
      {{}, {}, ""},
      {{"s", "7"}, {"s", "7"}, ""},
      {{"s", "--max-uses=3", "--label", "x"}, {"s"}, "x"},
      {{"--label", "x", "s"}, {"s"}, "x"},
      {{"s", "7", "--label", "x"}, {"s", "7"}, "x"},
      {{"s", "--label", "x", "7"}, {"s", "7"}, "x"},
      {{"s", "--label", "x", "7", "--label", "y"}, {"s", "7", "--label", "y"}, "x"},
      {{"-label", "x", "s"}, {"s"}, "x"},
      {{"s", "--", "--label", "x"}, {"s", "--label", "x"}, ""},
      {{"--label", "x", "--", "-s", "--"}, {"-s", "--"}, "x"},
      {{"s", "-", "--label", "x"}, {"s", "-"}, "x"},
      {{"--label", "x", "-", "--label", "y"}, {"-", "--label", "y"}, "x"},
      {{"s", "--label", "--json"}, {"s"}, "--json"},
      {{"--label", "--", "s"}, {"s"}, "--"},
      {{"--label=a=b"}, {}, "a=b"},
      {{"--label", "a", "--label", "b"}, {}, "b"},
      {{"--dry-run", "s"}, {"s"}, ""},
      {{"--banner", "word", "--label", "x"}, {"word", "--label", "x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    const ParsedLine p = parse(c.args);
    EXPECT_EQ(p.positional, c.positional);
    EXPECT_EQ(p.label, c.label);
  }
}

TEST(FlagsParseCommand, LeavesFlagsAfterASecondRunOfPositionalsUnparsed) {
  const ParsedLine p = parse({"s", "--label", "done", "7", "--max-uses", "3"});
  EXPECT_THAT(p.positional, ElementsAre("s", "7", "--max-uses", "3"));
  EXPECT_EQ(p.label, "done");
  // The "3" was never read as a value: "7" had already ended the flags, so the default stands and
  // `given` lacks max-uses.
  EXPECT_EQ(p.maxUses, 5);
  EXPECT_EQ(p.given, std::set<std::string>{"label"});
}

TEST(FlagsParseCommand, ReadsSwitches) {
  // The false spellings follow a plain --dry-run, so they prove that the switch is turned back off
  // and not merely left at its default. This differs from splitGlobals, where a later `=false`
  // leaves the flag on.
  const std::pair<Args, bool> cases[] = {
      {{}, false},
      {{"--dry-run"}, true},
      {{"-dry-run"}, true},
      {{"--dry-run=1"}, true},
      {{"--dry-run=t"}, true},
      {{"--dry-run=T"}, true},
      {{"--dry-run=TRUE"}, true},
      {{"--dry-run=true"}, true},
      {{"--dry-run=True"}, true},
      {{"--dry-run", "--dry-run=0"}, false},
      {{"--dry-run", "--dry-run=f"}, false},
      {{"--dry-run", "--dry-run=F"}, false},
      {{"--dry-run", "--dry-run=FALSE"}, false},
      {{"--dry-run", "--dry-run=false"}, false},
      {{"--dry-run", "--dry-run=False"}, false},
  };
  for (const auto& [args, on] : cases) EXPECT_EQ(parse(args).dryRun, on) << join(args, " ");
}

TEST(FlagsParseCommand, ReadsIntegerLiterals) {
  // The prefix picks the base, and a bare leading zero means octal: "017" is 1*8 + 7 = 15. The
  // sign comes before the prefix, as in "-0x10" for -16. INT64_MIN needs care, because its
  // magnitude is one more than INT64_MAX and cannot be read as a positive int64_t and negated
  // afterwards.
  const std::pair<std::string, int64_t> cases[] = {
      {"3", 3},
      {"-3", -3},
      {"+3", 3},
      {"0", 0},
      {"-0", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"0x7", 7},
      {"0b1", 1},
      {"0o7", 7},
      {"-0b1", -1},
  };
  for (const auto& [text, value] : cases) {
    // As a separate argument "-3" starts with a dash like a flag, yet it must be taken as the
    // value of --max-uses.
    EXPECT_EQ(parse({"--max-uses", text}).maxUses, value) << text;
    EXPECT_EQ(parse({"--max-uses=" + text}).maxUses, value) << text;
  }
}

TEST(FlagsParseCommand, RefusesIntegersThatAreNotLiteralsOrDoNotFit) {
  // Digits are judged from left to right, so "99999999999999999999x" is out of range before the x
  // is reached. "0x8000000000000000" is 2^63, one past INT64_MAX, and must not wrap to a negative
  // number. "08" fails because the leading zero makes it octal, which has no digit 8.
  const std::pair<std::string, std::string> cases[] = {
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"99999999999999999999", "value out of range"},
      {"99999999999999999999x", "value out of range"},
      {"", "parse error"},
      {"-", "parse error"},
      {"+-1", "parse error"},
      {"abc", "parse error"},
      {" 5", "parse error"},
      {"1.5", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b2", "parse error"},
      {"0x1g", "parse error"},
      {"1_000", "parse error"},
  };
  // The message names the flag with one dash, although the line spells it with two.
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(thrown([&text = text] {
                parse({"--max-uses", text});
              }),
              "usage error: invalid value " + quote(text) + " for flag -max-uses: " + reason)
        << text;
  }
}

TEST(FlagsParseCommand, RefusesMalformedFlags) {
  // Parsing stops at the first fault: in the second case -nope is reported, not the missing value
  // of the last --label. The message drops a `=1` from an unknown flag, but repeats the whole
  // argument when its syntax is bad. A request for help ends the parse with an exception too;
  // `--h` can get this far on a real line, since splitGlobals leaves it in the rest.
  const std::pair<Args, std::string> cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"s", "--label", "x", "-nope=1", "--label"}, "flag provided but not defined: -nope"},
      {{"--label"}, "flag needs an argument: -label"},
      {{"s", "-max-uses"}, "flag needs an argument: -max-uses"},
      {{"--host"}, "flag needs an argument: -host"},
      {{"--dry-run=yes"}, "invalid boolean value \"yes\" for -dry-run: parse error"},
      {{"-dry-run="}, "invalid boolean value \"\" for -dry-run: parse error"},
      {{"---label", "x"}, "bad flag syntax: ---label"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--h"}, "flag: help requested"},
      {{"-help"}, "flag: help requested"},
      {{"--help=1"}, "flag: help requested"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(thrown([&args = args] { parse(args); }), "usage error: " + message) << join(args, " ");
  }
}

TEST(FlagsParseCommand, RefusesFlagLikeArgumentsWhenTheCommandDefinesNoFlags) {
  // The command has no flag table, and refusesFlags alone makes the parser take "-1" for an
  // unknown flag instead of an id.
  const Command linkRm = {.words = {"link", "rm"}, .operands = {Operand::Slug, Operand::Id}, .refusesFlags = true};
  EXPECT_EQ(thrown([&] {
              parseCommand<NoOptions>(linkRm, {"s", "-1"});
            }),
            "usage error: flag provided but not defined: -1");
  EXPECT_THAT(parseCommand<NoOptions>(linkRm, {"s", "abc"}).operands, ElementsAre("s", "abc"));
}

TEST(FlagsParseCommand, TakesEveryArgumentAsAnOperandWhenTheCommandRunsNoFlagParser) {
  // With neither flags nor refusesFlags the arguments pass through untouched. So "-1" is a valid
  // operand, and `--` is counted like any other: `s -- 7` makes three operands where two are
  // declared.
  const Command ticketShow = {.words = {"ticket", "show"},
                              .usage = {{"ticket show <slug> <id>", "one ticket"}},
                              .operands = {Operand::Slug, Operand::Id}};
  EXPECT_THAT(parseCommand<NoOptions>(ticketShow, {"s", "-1"}).operands, ElementsAre("s", "-1"));
  EXPECT_EQ(thrown([&] {
              parseCommand<NoOptions>(ticketShow, {"s", "--", "7"});
            }),
            "usage error: ticket show <slug> <id>");
}

TEST(FlagsParseCommand, ChecksTheNumberOfOperandsAgainstTheDeclaration) {
  const Command one = {
      .words = {"pin", "list"}, .usage = {{"pin list <slug>", "every PIN"}}, .operands = {Operand::Slug}};
  const Command none = {.words = {"site", "list"}, .usage = {{"site list", "every site"}}};
  // RepeatsLast asks for the last operand at least once: "s" alone is refused, while "s" with one
  // or three fields is accepted. The note is added to the usage error on a line of its own.
  const Command repeated = {.words = {"site", "set"},
                            .usage = {{"site set <slug> <key=value>…", "change"}},
                            .synopsisNote = [] { return std::string("  a note"); },
                            .operands = {Operand::Slug, Operand::Field},
                            .arity = Arity::RepeatsLast};
  // When a synopsis is declared, the error shows it in place of the usage line, here with --yes in
  // brackets.
  const Command ownSynopsis = {.words = {"site", "rm"},
                               .usage = {{"site rm <slug> --yes", "delete it"}},
                               .synopsis = "site rm <slug> [--yes]",
                               .operands = {Operand::Slug}};
  struct Case {
    const Command* command;
    Args args;
    std::string error;  // empty when the count fits
  };
  // A command that declares no operands gets a sentence, "site list takes no arguments", where the
  // others show their synopsis.
  const Case cases[] = {
      {&one, {"s"}, ""},
      {&one, {}, "pin list <slug>"},
      {&one, {"s", "t"}, "pin list <slug>"},
      {&none, {}, ""},
      {&none, {"x"}, "site list takes no arguments"},
      {&repeated, {"s", "a=1"}, ""},
      {&repeated, {"s", "a=1", "b=2", "c=3"}, ""},
      {&repeated, {"s"}, "site set <slug> <key=value>…\n  a note"},
      {&ownSynopsis, {}, "site rm <slug> [--yes]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command->name() + " " + join(c.args, " "));
    if (c.error.empty()) {
      // When the count fits, the operands come back unchanged and in order.
      EXPECT_EQ(parseCommand<NoOptions>(*c.command, c.args).operands, c.args);
    } else {
      EXPECT_EQ(thrown([&] { parseCommand<NoOptions>(*c.command, c.args); }), "usage error: " + c.error);
    }
  }
}

TEST(FlagsParseCommand, RefusesToFillTheOptionsOfAnotherCommand) {
  // A declaration whose flags belong to another options struct than its handler's is a fault of the
  // program, found on the first use of the flag.
  struct Other {
    // Same name and type as PinCreateLike::label, so only the struct the member belongs to can
    // tell the two apart.
    std::string label;
  };
  EXPECT_THROW(parseCommand<Other>(pinCreateLike, {"--label", "x"}), std::logic_error);
  // No flag is used on this line, so nothing is written into the wrong struct and the mismatch
  // goes unnoticed.
  EXPECT_NO_THROW(parseCommand<Other>(pinCreateLike, {"s"}));
  // Nor may the switch that stands in for the operands belong to another struct.
  static constexpr OperandSwitch dryRun = operandSwitch<&PinCreateLike::dryRun>("dry-run", "pin create", {});
  const Command switched = {.words = {"pin", "create"}, .operandSwitch = &dryRun};
  // Unlike a flag, the operand switch is checked even when the line is empty.
  EXPECT_THROW(parseCommand<Other>(switched, {}), std::logic_error);
  EXPECT_NO_THROW(parseCommand<PinCreateLike>(switched, {}));
}

TEST(FlagsDeclarations, TakeTheirKindAndDefaultFromTheMember) {
  // Only max-uses has a default to report; the switch reports an empty text, not "false".
  const std::pair<std::string_view, std::pair<FlagKind, std::string>> cases[] = {
      {"label", {FlagKind::Text, ""}},      {"max-uses", {FlagKind::Integer, "5"}},
      {"dry-run", {FlagKind::Boolean, ""}}, {"host", {FlagKind::Repeatable, ""}},
      {"banner", {FlagKind::Optional, ""}},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    // Looked up by the bare name, without dashes. The assertion below ends the test before a null
    // pointer could be followed.
    const FlagSpec* declared = pinCreateLike.flag(name);
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(declared->kind, expected.first);
    EXPECT_EQ(declared->defaultValue(), expected.second);
  }
}

TEST(FlagsParseCommand, CollectsRepeatedCommaLists) {
  // Each use of the flag adds to the list. The text is split at commas, entries are trimmed and
  // empty ones dropped, but duplicates stay: `a,b`, `c` and `a` give a, b, c, a.
  EXPECT_THAT(parse({"--host", "a,,b,", "--host", "  c  "}).hosts.values, ElementsAre("a", "b", "c"));
  EXPECT_THAT(parse({"--host=a,b", "-host", "c", "--host=a"}).hosts.values, ElementsAre("a", "b", "c", "a"));
  EXPECT_THAT(parse({"--host="}).hosts.values, IsEmpty());
}

TEST(FlagsParseCommand, ReadsAnOptionalText) {
  struct Case {
    Args args;
    bool set;
    std::string value;
  };
  // "true" is treated like the bare flag and leaves the text empty, so a banner cannot read
  // "true". "false" is an ordinary text and does not switch the banner off. A bare --banner after
  // `--banner=x` keeps the x.
  const Case cases[] = {
      {{}, false, ""},
      {{"--banner"}, true, ""},
      {{"--banner=Staging copy"}, true, "Staging copy"},
      {{"--banner="}, true, ""},
      {{"--banner=true"}, true, ""},
      {{"--banner=false"}, true, "false"},
      {{"--banner=x", "--banner"}, true, "x"},
      {{"--banner", "word"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    const ParsedLine p = parse(c.args);
    EXPECT_EQ(p.banner.set, c.set);
    EXPECT_EQ(p.banner.value, c.value);
  }
}

TEST(FlagsParseCommand, RecordsTheFlagsThatAppeared) {
  EXPECT_THAT(parse({}).given, IsEmpty());
  // `--max-uses=5` equals the default, so the options alone could not show that the user gave it;
  // `given` does.
  EXPECT_EQ(parse({"s", "--max-uses=5", "-banner", "--host=a", "--host=b"}).given,
            (std::set<std::string>{"banner", "host", "max-uses"}));
  // An empty text and a switch set to false count as given too, though both leave the options at
  // their start values.
  EXPECT_EQ(parse({"--label=", "--dry-run=false"}).given, (std::set<std::string>{"dry-run", "label"}));
  EXPECT_EQ(parse({"--", "--label", "x"}).given, std::set<std::string>{});
}

// ---- Checked flag kinds ----

/// The options of a log-like command: a flag of every kind whose values are checked.
struct CheckedLike {
  // Its flag still has the kind Text; the check for a valid day comes on top of that.
  Day from;
  // Empty until the flag is given, so that no span and a span of some length stay distinct.
  Duration wait;
  int64_t limit = 200;
  int64_t jobs = 8;
  bool follow = false;
  // The flag is called "for", which cannot be a member name because it is a C++ keyword.
  Duration followFor;
};

// Declared out of the order they are checked in: integers first, then the other kinds, then a flag
// given only with a switch.
constexpr FlagSpec checkedLikeFlags[] = {
    flag<&CheckedLike::from>("from", "day", "a day"),
    flag<&CheckedLike::wait>("wait", "a span"),
    flag<&CheckedLike::limit>("limit", "a count").atLeast(1),
    flag<&CheckedLike::jobs>("jobs", "a count").between(1, 256),
    flag<&CheckedLike::follow>("follow", "a switch"),
    flag<&CheckedLike::followFor>("for", "a span").needs<&CheckedLike::follow>("follow"),
};

// One operand is declared, and a wrong count is answered with "log <slug>", the text the order
// test below looks for.
const Command checkedLike = {
    .words = {"log"},
    .usage = {{"log <slug>", "a log"}},
    .flags = checkedLikeFlags,
    .operands = {Operand::Slug},
};

Parsed<CheckedLike> parseChecked(const Args& args) { return parseCommand<CheckedLike>(checkedLike, args); }

TEST(FlagsCheckedKinds, ReadValuesWithinTheirBounds) {
  using std::chrono::seconds;
  // The defaults repeat those of CheckedLike, so a row names only what its line changes. Rows are
  // filled by position: one that sets `wait` must spell out limit and jobs first.
  struct Case {
    Args args;
    int64_t limit = 200;
    int64_t jobs = 8;
    Duration wait = std::nullopt;
    std::string from{};
  };
  // Both ends of each range are accepted: 0x100 is 256, the most jobs allowed, and 36600d is 36600
  // * 86400 = 3162240000 seconds, the longest span. `--wait 0s --wait 5s` passes because only the
  // last value is checked. An empty --from is accepted and means no day.
  const Case cases[] = {
      {{"s"}},
      {{"s", "--limit", "1"}, 1},
      {{"s", "--limit=2"}, 2},
      {{"s", "--limit", "0x7fffffffffffffff"}, INT64_MAX},
      {{"s", "--jobs", "1"}, 200, 1},
      {{"s", "--jobs", "2"}, 200, 2},
      {{"s", "--jobs", "255"}, 200, 255},
      {{"s", "--jobs", "0x100"}, 200, 256},
      {{"s", "--wait", "1s"}, 200, 8, seconds(1)},
      {{"s", "--wait", "90s"}, 200, 8, seconds(90)},
      {{"s", "--wait", "10m"}, 200, 8, seconds(600)},
      {{"s", "--wait", "1h"}, 200, 8, seconds(3600)},
      {{"s", "--wait", "2d"}, 200, 8, seconds(172800)},
      {{"s", "--wait", "+5m"}, 200, 8, seconds(300)},
      {{"s", "--wait", "36600d"}, 200, 8, seconds(3162240000)},
      {{"s", "--wait", "3162240000s"}, 200, 8, seconds(3162240000)},
      {{"s", "--wait", "0s", "--wait", "5s"}, 200, 8, seconds(5)},
      {{"s", "--from", "2028-02-29"}, 200, 8, std::nullopt, "2028-02-29"},
      {{"s", "--from="}, 200, 8, std::nullopt, ""},
      {{"s", "--follow", "--for", "5s", "--jobs", "256"}, 200, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    const Parsed<CheckedLike> line = parseChecked(c.args);
    EXPECT_EQ(line.options.limit, c.limit);
    EXPECT_EQ(line.options.jobs, c.jobs);
    EXPECT_EQ(line.options.wait, c.wait);
    EXPECT_EQ(line.options.from.text, c.from);
  }
  // Case has no member for this option, so its value is checked on a line of its own.
  EXPECT_EQ(parseChecked({"s", "--follow", "--for=2d"}).options.followFor, seconds(172800));
}

TEST(FlagsCheckedKinds, RefuseValuesOutsideTheirBoundsWithTheirOwnMessage) {
  const std::string limit = "--limit must be at least 1";
  const std::string wait = "--wait must be a duration greater than zero (90s, 10m, 1h)";
  const std::string day = "--from must be YYYY-MM-DD";
  // The rows sit just past the limits: 3162240001s is one second too long and 36601d one day.
  // 106751991167301 days times 86400 no longer fits an int64_t, so the product must be refused,
  // not wrapped into the valid range. A malformed span gets the same message as one out of range,
  // whereas --jobs has a message for each end. 2026-02-29 has the right form but is no leap day.
  const std::pair<Args, std::string> cases[] = {
      {{"s", "--limit", "0"}, limit},
      {{"s", "--limit=-1"}, limit},
      {{"s", "--limit", "-9223372036854775808"}, limit},
      {{"s", "--jobs", "0"}, "--jobs must be at least 1"},
      {{"s", "--jobs", "257"}, "--jobs must be at most 256"},
      {{"s", "--jobs", "9223372036854775807"}, "--jobs must be at most 256"},
      {{"s", "--wait", "0s"}, wait},
      {{"s", "--wait", "-1s"}, wait},
      {{"s", "--wait", "3162240001s"}, wait},
      {{"s", "--wait", "36601d"}, wait},
      {{"s", "--wait", "9223372036854775807s"}, wait},
      {{"s", "--wait", "106751991167301d"}, wait},
      {{"s", "--wait", "99999999999999999999s"}, wait},
      {{"s", "--wait", "5"}, wait},
      {{"s", "--wait", "s"}, wait},
      {{"s", "--wait="}, wait},
      {{"s", "--wait", "1.5m"}, wait},
      {{"s", "--wait", "5 s"}, wait},
      {{"s", "--wait", " 5s"}, wait},
      {{"s", "--wait", "5S"}, wait},
      {{"s", "--wait", "10w"}, wait},
      {{"s", "--wait", "5s", "--wait", "0s"}, wait},
      {{"s", "--from", "2026-02-29"}, day},
      {{"s", "--from", "2026-2-28"}, day},
      {{"s", "--from", " 2026-02-28"}, day},
      {{"s", "--follow", "--for", "0s"}, "--for must be a duration greater than zero (90s, 10m, 1h)"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(thrown([&args = args] { parseChecked(args); }), "usage error: " + message) << join(args, " ");
  }
}

TEST(FlagsCheckedKinds, RefuseAFlagGivenWithoutTheSwitchItNeedsWhateverItsValue) {
  // What counts is the state of the switch at the end of the line, so `--follow --follow=0` is the
  // same as no --follow. "soon" is no duration, but the missing switch is reported first.
  const Args cases[] = {
      {"s", "--for", "5s"},
      {"s", "--for", "soon"},
      {"s", "--follow=false", "--for", "5s"},
      {"s", "--for", "5s", "--follow", "--follow=0"},
  };
  for (const Args& args : cases) {
    EXPECT_EQ(thrown([&] { parseChecked(args); }), "usage error: --for needs --follow") << join(args, " ");
  }
}

// The operands are counted before any value is checked, and a value that is no integer at all is
// refused as it is read; then integers, the other kinds and the flags that need a switch, each in the
// order declared, whatever the order on the line.
TEST(FlagsCheckedKinds, AreCheckedInAFixedOrderAfterTheOperandsAreCounted) {
  // Two faults per line show which check comes first. `--limit many` also lacks its slug, yet the
  // parse error wins because it is raised while reading; `--limit 0` reads well, so the missing
  // slug wins. In `--from x --limit 0` the integer is reported although --from comes first both on
  // the line and in the table.
  const std::pair<Args, std::string> cases[] = {
      {{"--limit", "0"}, "log <slug>"},
      {{"s", "t", "--wait", "0s", "--for", "5s"}, "log <slug>"},
      {{"--limit", "many"}, "invalid value \"many\" for flag -limit: parse error"},
      {{"s", "--limit", "0", "--jobs", "many"}, "invalid value \"many\" for flag -jobs: parse error"},
      {{"s", "--from", "x", "--limit", "0"}, "--limit must be at least 1"},
      {{"s", "--jobs", "0", "--limit", "0"}, "--limit must be at least 1"},
      {{"s", "--wait", "0s", "--from", "x"}, "--from must be YYYY-MM-DD"},
      {{"s", "--for", "5s", "--wait", "0s"}, "--wait must be a duration greater than zero (90s, 10m, 1h)"},
      {{"s", "--follow", "--for", "0s", "--from", "x"}, "--from must be YYYY-MM-DD"},
      {{"s", "--for", "5s", "--jobs", "0"}, "--jobs must be at least 1"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(thrown([&args = args] { parseChecked(args); }), "usage error: " + message) << join(args, " ");
  }
}

TEST(FlagsCheckedKinds, TakeTheirKindFromTheMember) {
  const std::pair<std::string_view, FlagKind> cases[] = {{"from", FlagKind::Text},
                                                         {"wait", FlagKind::Duration},
                                                         {"limit", FlagKind::Integer},
                                                         {"for", FlagKind::Duration}};
  for (const auto& [name, kind] : cases) {
    const FlagSpec* declared = checkedLike.flag(name);
    ASSERT_NE(declared, nullptr) << name;
    EXPECT_EQ(declared->kind, kind) << name;
    EXPECT_TRUE(takesValue(declared->kind)) << name;
    // Only limit has a start value among these four; an unset day or span reports an empty
    // default.
    EXPECT_EQ(declared->defaultValue(), name == "limit" ? "200" : "") << name;
  }
}

TEST(FlagsCheckedKinds, AreBoundedOnlyWhereTheirKindHasBoundsAndNeedOnlyTheirOwnSwitches) {
  // A declaration that breaks these is a fault of the program; in a constant array it does not compile.
  struct Other {
    bool follow = false;
  };
  // A span has a fixed range of its own, so bounds are for integers. Called at run time like this,
  // the declaration throws something the test can catch.
  EXPECT_THROW(flag<&CheckedLike::wait>("wait", "a span").atLeast(1), std::logic_error);
  EXPECT_THROW(flag<&CheckedLike::from>("from", "a day").between(1, 2), std::logic_error);
  // Other::follow matches the right switch in name and type, but a flag can only depend on a
  // switch of its own struct.
  EXPECT_THROW(flag<&CheckedLike::followFor>("for", "a span").needs<&Other::follow>("follow"), std::logic_error);
}

// ---- splitList ----

TEST(FlagsSplitList, KeepsTheTrimmedNonEmptyEntriesInOrder) {
  // Trimming comes before the test for emptiness, so " , ,\t" gives no entries at all. Spaces
  // inside an entry stay, and repeated entries are neither merged nor sorted.
  const std::pair<std::string, Args> cases[] = {
      {"", {}},
      {" , ,\t", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {" a , b ,, c ", {"a", "b", "c"}},
      {"b,a,b", {"b", "a", "b"}},
      {"two words, x", {"two words", "x"}},
  };
  for (const auto& [text, entries] : cases) EXPECT_EQ(splitList(text), entries) << quote(text);
}

// ---- parseWhen ----

const Timestamp now = {fromCivil(2026, 3, 15, 10, 20, 30).seconds, 999'999'999};

TEST(FlagsParseWhen, ReadsTimestampsAsUTC) {
  // An offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00Z, and 00:30 at +01:00 falls on
  // the day before. A time without a zone is read as UTC, a date alone means midnight, and a
  // fraction is cut off, not rounded. 2000 is a leap year because it divides by 400.
  const std::pair<std::string, std::string> cases[] = {
      {"2026-09-01", "2026-09-01T00:00:00Z"},
      {" \t2026-09-01\n ", "2026-09-01T00:00:00Z"},
      {"2026-09-01T12:00:00Z", "2026-09-01T12:00:00Z"},
      {"2026-09-01T12:00:00+02:00", "2026-09-01T10:00:00Z"},
      {"2026-09-01T00:30:00+01:00", "2026-08-31T23:30:00Z"},
      {"2026-09-01T12:00:00-01:30", "2026-09-01T13:30:00Z"},
      {"2026-09-01T12:00:00.999Z", "2026-09-01T12:00:00Z"},
      {"2026-09-01T12:34:56", "2026-09-01T12:34:56Z"},
      {"2026-09-01T12:00", "2026-09-01T12:00:00Z"},
      {"2028-02-29", "2028-02-29T00:00:00Z"},
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"2026-09-01T23:59:59Z", "2026-09-01T23:59:59Z"},
  };
  for (const auto& [text, when] : cases) EXPECT_EQ(parseWhen(text, now), when) << quote(text);
}

TEST(FlagsParseWhen, CountsDurationsFromNowToTheSecond) {
  // `now` lies one nanosecond before the next second, so rounding would show as :31; the results
  // keep :30. 1000000m is 694 days, 10 hours and 40 minutes, which takes 10:20:30 on 15 March 2026
  // to 21:00:30 on 7 February 2028.
  const std::pair<std::string, std::string> cases[] = {
      {"30d", "2026-04-14T10:20:30Z"}, {"-2h", "2026-03-15T08:20:30Z"},      {"90m", "2026-03-15T11:50:30Z"},
      {"+1d", "2026-03-16T10:20:30Z"}, {" 12h ", "2026-03-15T22:20:30Z"},    {"0m", "2026-03-15T10:20:30Z"},
      {"-0d", "2026-03-15T10:20:30Z"}, {"1000000m", "2028-02-07T21:00:30Z"},
  };
  for (const auto& [text, when] : cases) EXPECT_EQ(parseWhen(text, now), when) << quote(text);
}

TEST(FlagsParseWhen, RefusesWhatIsNeitherATimestampNorADuration) {
  // A time without seconds is accepted only without a zone, so "12:00Z" fails. Hour 24 and second
  // 60 are refused, and 2100 is no leap year. The last rows fail in different ways: the first
  // number does not fit an int64_t, the minutes overflow once turned into seconds, and the final
  // two fit as seconds but land outside the usable years, -800000d being about 2190 years back.
  const std::string cases[] = {
      "d",
      "1w",
      " 1w ",
      "1D",
      "1M",
      "m5",
      "1.5h",
      "--2h",
      "+h",
      "1 d",
      "2026-02-30",
      "2026-9-1",
      "2026-09-01T12",
      "2026-09-01T12:00Z",
      "2026-09-01 12:00:00",
      "2026-09-01T25:00:00Z",
      "2026-09-01T24:00:00Z",
      "2026-09-01T24:00:00",
      "2026-09-01T24:00",
      "2026-09-01T23:60:00Z",
      "2026-09-01T23:59:60Z",
      "2100-02-29",
      "2100-02-29T00:00:00Z",
      "2026-09-01T12:00:00+2",
      "99999999999999999999d",
      "9223372036854775807m",
      "3000000000d",
      "-800000d",
  };
  for (const std::string& text : cases) {
    // The prefix is "failure", not the "usage error" of the flag parsers. The text is quoted as
    // given, spaces included.
    EXPECT_EQ(
        thrown([&] { parseWhen(text, now); }),
        "failure: " + quote(text) + " is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z) or a duration (30d, 12h)");
  }
}

TEST(FlagsParseWhen, RefusesAnEmptyText) {
  // Text that is blank after trimming gets a message of its own instead of the hint about accepted
  // forms.
  for (const std::string text : {"", " ", " \t\r\n"}) {
    EXPECT_EQ(thrown([&] { parseWhen(text, now); }), "failure: empty timestamp") << quote(text);
  }
}

}  // namespace
}  // namespace quarnel
