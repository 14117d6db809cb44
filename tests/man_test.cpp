#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "app.h"
#include "command.h"
#include "commands.h"
#include "manpage.h"
#include "support/build_paths.h"
#include "support/cli.h"

namespace quarnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string manFile = std::string(testing::built::generatedDir) + "/man1/quarnel.1";

TEST(ManPage, TheBuildMakesItFromTheUsageText) {
  EXPECT_EQ(testing::readFile(manFile), manPage(usageText(), clientVersion));
}

TEST(ManPage, ListsEveryCommandAndGlobalFlagOfTheUsageText) {
  const std::string page = manPage(usageText(), clientVersion);
  std::istringstream lines(usageText());
  int listed = 0;
  for (std::string line; std::getline(lines, line) && !line.starts_with("precedence");) {
    if (!line.starts_with("  ") || line[2] == ' ') continue;
    const std::string synopsis = line.substr(2, line.find("  ", 2) - 2);
    SCOPED_TRACE(synopsis);
    EXPECT_THAT(page, HasSubstr(".TP\n\\fB" + roffEscape(synopsis) + "\\fR\n"));
    ++listed;
  }
  EXPECT_GT(listed, 0);
}

/// The part of `page` that documents `command`'s flags: they follow its last line in the usage text,
/// before the next command's; empty when the page has no such line.
std::string flagsOf(const std::string& page, const Command& command) {
  const std::string lastLine = ".TP\n\\fB" + roffEscape(command.usage.back().synopsis) + "\\fR\n";
  const size_t entry = page.find(lastLine);
  if (entry == std::string::npos) return "";
  const size_t end = page.find(".RE\n", entry);
  return page.substr(entry, end == std::string::npos ? std::string::npos : end - entry);
}

TEST(ManPage, DocumentsEveryDeclaredFlagWithItsHelpUnderItsCommand) {
  const std::string page = manPage(usageText(), clientVersion);
  for (const Command* command : commandTable()) {
    if (command->usage.empty()) continue;
    SCOPED_TRACE(command->name());
    const std::string flags = flagsOf(page, *command);
    ASSERT_FALSE(flags.empty());
    for (const FlagSpec& flag : command->flags) {
      EXPECT_THAT(flags, HasSubstr(".TP\n\\fB\\-\\-" + roffEscape(flag.name) + "\\fR"));
      EXPECT_THAT(flags, HasSubstr(roffEscape(flag.help)));
    }
    for (const std::string_view alias : command->aliases) {
      EXPECT_THAT(flags, HasSubstr("\\fB" + roffEscape(alias) + "\\fR"));
    }
  }
  EXPECT_THAT(page,
              HasSubstr(".TP\n\\fB\\-\\-limit\\fR \\fIN\\fR\nhow many entries, newest first (the instance caps it "
                        "at 2000) (default: 200)\n"));
  EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-use\\fR\nmake it the active context (default: true)\n"));
}

TEST(ManPage, NamesWhatEachFlagsValueIs) {
  const std::string page = manPage(usageText(), clientVersion);
  struct Case {
    const Command* command;
    std::string flag;
    std::string value;
  };
  const Case cases[] = {
      {&doctorCommand, "wait", " \\fIduration\\fR"},
      {&auditCommand, "for", " \\fIduration\\fR"},
      {&requestsCommand, "for", " \\fIduration\\fR"},
      {&pinCreateCommand, "expires", " \\fItime\\fR"},
      {&linkCreateCommand, "expires", " \\fItime\\fR"},
      {&siteAddCommand, "expires", " \\fItime\\fR"},
      {&requestsCommand, "from", " \\fIday\\fR"},
      {&statsCommand, "to", " \\fIday\\fR"},
      {&auditCommand, "limit", " \\fIN\\fR"},
      {&pinCreateCommand, "label", " \\fItext\\fR"},
      {&siteAddCommand, "host", " \\fIlist\\fR"},
      {&siteAddCommand, "banner", "[=\\fItext\\fR]"},
      {&doctorCommand, "all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command->name() + " --" + c.flag);
    EXPECT_THAT(flagsOf(page, *c.command), HasSubstr(".TP\n\\fB\\-\\-" + roffEscape(c.flag) + "\\fR" + c.value + "\n"));
  }
}

TEST(ManPage, FollowsAChangeOfTheUsageText) {
  std::string usage = usageText();
  const std::string version = "  version                                        this binary's version\n";
  ASSERT_NE(usage.find(version), std::string::npos);
  usage.replace(usage.find(version), version.size(),
                "  frobnicate <slug> [--hard]                     shake one site\n"
                "                                                 until it answers\n");

  const std::string page = manPage(usage, "9.9.9");

  EXPECT_THAT(page, HasSubstr(".TP\n\\fBfrobnicate <slug> [\\-\\-hard]\\fR\nshake one site until it answers\n"));
  EXPECT_THAT(page, Not(HasSubstr("this binary's version")));
  EXPECT_THAT(page, HasSubstr(".TH QUARNEL 1 \"\" \"quarnel 9.9.9\" \"User Commands\"\n"));
}

TEST(ManPage, SectionsTakenFromTheUsageText) {
  const std::string page = manPage(usageText(), clientVersion);
  const char* excerpts[] = {
      ".SH NAME\nquarnel \\- the admin client for a quarnel\\-gateway instance\n",
      ".SH SYNOPSIS\n\\fBquarnel\\fR <command> [arguments] [flags]\n",
      ".SS OPERATIONS\n.TP\n\\fBaudit <slug> [\\-\\-limit N]\\fR\nwho was let in, when, how, from where\n",
      ".TP\n\\fBrequests <slug> [\\-\\-limit N] [\\-\\-from \\[u2026]] [\\-\\-to \\[u2026]] [\\-\\-find "
      "\\[u2026]]\\fR\n"
      "the request log: who was here, if it is enabled\n",
      ".TP\n\\fBpin create <slug> [\\-\\-label \\[u2026]] [\\-\\-expires \\[u2026]] [\\-\\-max\\-uses N] [\\-\\-code "
      "\\[u2026]]\\fR\n.RS\n.PP\nAlso spelt \\fBadd\\fR.\n.TP\n\\fB\\-\\-label\\fR \\fItext\\fR\n",
      ".SH \"GLOBAL FLAGS\"\nAccepted anywhere in the command line.\n.TP\n\\fB\\-\\-url <base>\\fR\n",
      ".SH \"EXIT STATUS\"\n.TP\n\\fB0\\fR\nok\n.TP\n\\fB1\\fR\nusage or configuration\n.TP\n\\fB2\\fR\nAPI or "
      "transport error\n.TP\n\\fB3\\fR\ndoctor found a problem\n",
      ".nf\n  \\-\\-url    > QUARNEL_URL          > the active context's url\n",
  };
  for (const char* excerpt : excerpts) EXPECT_THAT(page, HasSubstr(excerpt));
}

TEST(ManPage, DocumentsTheCheckOfEverySiteBeyondTheUsageText) {
  const std::string page = manPage(usageText(), clientVersion);
  const char* excerpts[] = {
      ".SS \"CHECKING EVERY SITE\"\n.TP\n\\fBdoctor \\-\\-all [\\-\\-via\\-base] [\\-\\-no\\-probe] [\\-\\-jobs N]\\fR\n",
      "\"\\fIN\\fR of \\fIM\\fR sites have problems on \\fIbase URL\\fR\"",
      ".SH TERMINAL\n",
      ".B NO_COLOR\n",
  };
  for (const char* excerpt : excerpts) EXPECT_THAT(page, HasSubstr(excerpt));
}

TEST(ManPage, DocumentsSitesAsCodeFromTheirDeclarations) {
  const std::string page = manPage(usageText(), clientVersion);
  const size_t start = page.find(".SS \"SITES AS CODE\"\n");
  ASSERT_NE(start, std::string::npos);
  const std::string section = page.substr(start, page.find(".SH ", start) - start);
  for (const Command* command : {&siteExportCommand, &siteDiffCommand, &siteApplyCommand}) {
    SCOPED_TRACE(command->name());
    EXPECT_THAT(section, HasSubstr(".TP\n\\fB" + roffEscape(command->synopsis) + "\\fR\n"));
    for (const FlagSpec& flag : command->flags) {
      EXPECT_THAT(section, HasSubstr(".TP\n\\fB\\-\\-" + roffEscape(flag.name) + "\\fR\n" + roffEscape(flag.help)));
    }
  }
}

TEST(ManPage, DocumentsWaitingAndFollowingBeyondTheUsageText) {
  const std::string page = manPage(usageText(), clientVersion);
  const char* excerpts[] = {
      ".SS \"WAITING AND FOLLOWING\"\n.TP\n\\fBdoctor <slug> \\-\\-wait DURATION\\fR, \\fBdoctor \\-\\-all \\-\\-wait "
      "DURATION\\fR\n",
      "still failing: gate on demo.example.com \\[u2014] 4m10s left\n",
      ".TP\n\\fBrequests <slug> \\-\\-follow [\\-\\-for DURATION]\\fR, \\fBaudit <slug> \\-\\-follow [\\-\\-for "
      "DURATION]\\fR\n",
      "(newline\\-delimited JSON)",
  };
  for (const char* excerpt : excerpts) EXPECT_THAT(page, HasSubstr(excerpt));
}

TEST(ManPage, RoffEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"--max-uses", "\\-\\-max\\-uses"},
      {"a\\b", "a\\eb"},
      {".hidden", "\\&.hidden"},
      {"'quoted'", "\\&'quoted'"},
      {"it — then…", "it \\[u2014] then\\[u2026]"},
      {"0 ok · 1", "0 ok \\[u00B7] 1"},
      {"\xff", "\\[uFFFD]"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(roffEscape(text), expected);
  }
}

TEST(ManPage, GroffFormatsItWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  FILE* pipe = popen(("groff -man -Tutf8 -ww -z " + manFile + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) warnings.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(warnings, "");
}

}  // namespace
}  // namespace quarnel
