#include "command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commands.h"
#include "flags.h"
#include "quarnel.h"
#include "support/cli.h"
#include "support/usage.h"
#include "text.h"

namespace quarnel {
namespace {

using testing::Cli;
using testing::usageSynopses;

/// What the usage text says of one command: its flags (whether each takes a value) and its
/// operand placeholders, gathered over every line it has.
struct Documented {
  std::map<std::string, bool> flags;
  std::vector<std::string> operands;
};

/// The declaration whose words begin `synopsis`, or null.
const Command* declarationOf(const std::vector<std::string>& synopsis) {
  for (const Command* command : commandTable()) {
    if (command->words.size() <= synopsis.size() &&
        std::equal(command->words.begin(), command->words.end(), synopsis.begin())) {
      return command;
    }
  }
  return nullptr;
}

bool isGlobal(const std::string& flag) { return splitGlobals({flag, "value"}).rest.empty(); }

/// Reads the words after the command words: "--flag" or "[--flag" takes a value when a word other
/// than a flag follows inside the same brackets; "<placeholder>" is an operand.
void readSynopsis(const std::vector<std::string>& synopsis, size_t from, Documented& documented) {
  std::vector<std::string> operands;
  for (size_t i = from; i < synopsis.size(); ++i) {
    std::string word = synopsis[i];
    if (word.starts_with("<")) operands.push_back(word);
    if (word.starts_with("[")) word.erase(0, 1);
    if (!word.starts_with("--")) continue;
    const bool closed = word.ends_with("]");
    if (closed) word.pop_back();
    const bool valueFollows =
        !closed && i + 1 < synopsis.size() && !synopsis[i + 1].starts_with("[") && !synopsis[i + 1].starts_with("--");
    if (valueFollows) ++i;
    // A global flag may be named on a command's line too; it is no flag of the command.
    if (!isGlobal(word)) documented.flags[word.substr(2)] = valueFollows;
  }
  if (documented.operands.empty()) documented.operands = operands;
  EXPECT_EQ(documented.operands, operands) << "the lines of one command name different operands";
}

/// Every command the usage text lists, by its declaration.
std::map<const Command*, Documented> documentedCommands() {
  std::map<const Command*, Documented> documented;
  for (const std::vector<std::string>& synopsis : usageSynopses()) {
    const Command* command = declarationOf(synopsis);
    EXPECT_NE(command, nullptr) << "no declaration for the usage line " << join(synopsis, " ");
    if (command) readSynopsis(synopsis, command->words.size(), documented[command]);
  }
  return documented;
}

/// Whether `declared` is what the usage text's `placeholder` may stand for.
bool placeholderNames(const std::string& placeholder, Operand declared) {
  const std::map<std::string, std::set<Operand>> kinds = {
      {"<slug>", {Operand::Slug}},
      {"<name>", {Operand::Context, Operand::Name}},
      {"<id>", {Operand::Id}},
      {"<code>", {Operand::Id}},
      {"<key=value>…", {Operand::Field}},
  };
  const auto found = kinds.find(placeholder);
  return found != kinds.end() && found->second.contains(declared);
}

TEST(CommandDeclarations, EveryCommandLineOfTheUsageTextIsDeclaredAsItReads) {
  for (const auto& [command, documented] : documentedCommands()) {
    SCOPED_TRACE(command->name());
    for (const auto& [flag, takesArgument] : documented.flags) {
      const FlagSpec* declared = command->flag(flag);
      ASSERT_NE(declared, nullptr) << "--" << flag << " is documented but not declared";
      EXPECT_EQ(takesValue(declared->kind), takesArgument) << "--" << flag;
    }
    ASSERT_EQ(documented.operands.size(), command->operands.size());
    for (size_t i = 0; i < command->operands.size(); ++i) {
      EXPECT_TRUE(placeholderNames(documented.operands[i], command->operands[i])) << documented.operands[i];
    }
    EXPECT_EQ(command->arity == Arity::RepeatsLast,
              !documented.operands.empty() && documented.operands.back().ends_with("…"));
  }
}

TEST(CommandDeclarations, EveryCommandWithUsageLinesIsInTheUsageText) {
  // A command without usage lines (`help`, `completion`) is told of elsewhere. The usage text, which
  // scripts compare, names only some flags; the manual page documents every declared one.
  const std::map<const Command*, Documented> documented = documentedCommands();
  for (const Command* command : commandTable()) {
    SCOPED_TRACE(command->name());
    EXPECT_EQ(documented.contains(command), !command->usage.empty());
  }
}

TEST(CommandDeclarations, CompletionOffersExactlyTheDeclaredFlagsOfEverySpelling) {
  Cli cli;
  const std::string globalFlags = "--url\n--token\n--prefix\n--context\n--json\n--jq\n--insecure\n--help\n";
  for (const Route& route : routeList()) {
    SCOPED_TRACE(join(route.words, " "));
    std::vector<std::string> args = {"__complete", "--"};
    args.insert(args.end(), route.words.begin(), route.words.end());
    args.push_back("--");
    std::string expected;
    for (const FlagSpec& flag : route.command->flags) expected += "--" + std::string(flag.name) + "\n";
    EXPECT_EQ(cli.run(args).out, expected + globalFlags);
  }
}

TEST(CommandDeclarations, EveryFlagHasAHelpTextAndEveryListedCommandASection) {
  for (const Command* command : commandTable()) {
    SCOPED_TRACE(command->name());
    for (const FlagSpec& flag : command->flags) EXPECT_FALSE(flag.help.empty()) << "--" << flag.name;
    EXPECT_EQ(command->section.empty(), command->usage.empty());
    if (command->arity != Arity::Unchecked) {
      EXPECT_FALSE(command->usageError().empty());
    }
  }
}

TEST(CommandDeclarations, TheRoutingTableHoldsEverySpellingOnce) {
  std::set<std::vector<std::string>> seen;
  size_t spellings = 0;
  for (const Command* command : commandTable()) {
    if (command->words[0].starts_with("__")) continue;
    spellings += 1 + command->aliases.size();
  }
  for (const Route& route : routeList()) {
    EXPECT_TRUE(seen.insert(route.words).second) << join(route.words, " ");
  }
  EXPECT_EQ(seen.size(), spellings);
}

}  // namespace
}  // namespace quarnel
