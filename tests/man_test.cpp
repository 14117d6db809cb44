/*
 * Checks the roff manual page that manPage builds from the command table, a version and the
 * README. The page on disk must equal a freshly made one; further tests search the fresh page for
 * exact excerpts, so their strings carry roff escapes such as \- for a hyphen. An altered table
 * and a made-up README show that the page follows its inputs and that badly marked sections are
 * refused. The converter and the escaper are also tested alone, and groff formats the built page
 * last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "command.h"
#include "commands.h"
#include "errors.h"
#include "manpage.h"
#include "quarnel.h"
#include "support/build_paths.h"
#include "support/cli.h"
#include "version.h"

namespace quarnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string manFile = std::string(testing::built::generatedDir) + "/man1/quarnel.1";

const std::string& readme() {
  static const std::string text = testing::readFile(testing::built::readme);
  return text;
}

/// The page made from the command table and the README.
std::string page() { return manPage(commandTable(), clientVersion, readme()); }

// A file left over from an older table or README fails here, which is why other tests can work on
// page() and still speak for the built file.
TEST(ManPage, TheBuildMakesItFromTheDeclarationsAndTheReadme) { EXPECT_EQ(testing::readFile(manFile), page()); }

TEST(ManPage, ListsEveryCommandAndGlobalFlagOfTheUsageText) {
  // Inside its own initialiser the variable already hides the function page(), so the call has to
  // be qualified.
  const std::string page = quarnel::page();
  std::istringstream lines(usageText());
  int listed = 0;
  for (std::string line; std::getline(lines, line) && !line.starts_with("precedence");) {
    // An entry starts after exactly two spaces; deeper lines continue the one before.
    if (!line.starts_with("  ") || line[2] == ' ') continue;
    // The synopsis runs up to the next double space: in a line of two spaces, `version`, two
    // spaces and the help, that is index 9, giving 9 - 2 = 7 characters. Without one, find returns
    // npos and substr takes the rest of the line.
    const std::string synopsis = line.substr(2, line.find("  ", 2) - 2);
    SCOPED_TRACE(synopsis);
    EXPECT_THAT(page, HasSubstr(".TP\n\\fB" + roffEscape(synopsis) + "\\fR\n"));
    ++listed;
  }
  // Without this, a changed layout in which no line matches would let the test pass having checked
  // nothing.
  EXPECT_GT(listed, 0);
}

/// The part of `page` that documents `command`'s flags: they follow its last line in the usage text,
/// before the next command's; empty when the page has no such line.
std::string flagsOf(const std::string& page, const Command& command) {
  // back() needs at least one usage line, so callers must not pass a command that has none.
  const std::string lastLine = ".TP\n\\fB" + roffEscape(command.usage.back().synopsis) + "\\fR\n";
  const size_t entry = page.find(lastLine);
  if (entry == std::string::npos) return "";
  // The flags stand in an .RS block, so the first .RE after the entry ends the part; if there is
  // none, the rest of the page is taken.
  const size_t end = page.find(".RE\n", entry);
  return page.substr(entry, end == std::string::npos ? std::string::npos : end - entry);
}

TEST(ManPage, DocumentsEveryDeclaredFlagWithItsHelpUnderItsCommand) {
  const std::string page = quarnel::page();
  for (const Command* command : commandTable()) {
    if (command->usage.empty()) continue;
    SCOPED_TRACE(command->name());
    const std::string flags = flagsOf(page, *command);
    ASSERT_FALSE(flags.empty());
    for (const FlagSpec& flag : command->flags) {
      // The match stops before the line end because the name of a value may follow the flag.
      EXPECT_THAT(flags, HasSubstr(".TP\n\\fB\\-\\-" + roffEscape(flag.name) + "\\fR"));
      EXPECT_THAT(flags, HasSubstr(roffEscape(flag.help)));
    }
    for (const std::string_view alias : command->aliases) {
      EXPECT_THAT(flags, HasSubstr("\\fB" + roffEscape(alias) + "\\fR"));
    }
  }
  // These two entries are matched whole to fix the order within one: flag, value name if it has
  // one, help, then the default in parentheses.
  EXPECT_THAT(page,
              HasSubstr(".TP\n\\fB\\-\\-limit\\fR \\fIN\\fR\nhow many entries, newest first (the instance caps it "
                        "at 2000) (default: 200)\n"));
  EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-use\\fR\nmake it the active context (default: true)\n"));
}

TEST(ManPage, NamesWhatEachFlagsValueIs) {
  const std::string page = quarnel::page();
  struct Case {
    const Command* command;
    std::string flag;
    std::string value;
  };
  // Each value holds its own separator: a space before a required one, none before [=text], which
  // may be omitted, and an empty string for a switch. The line end added in the match makes the
  // empty case strict, since a value name after --all would break it.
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

TEST(ManPage, FollowsAChangeOfTheDeclarations) {
  const Command frobnicate = {
      .words = {"frobnicate"},
      .section = "operations",
      .usage = {{"frobnicate <slug> [--hard]", "shake one site until it answers"}},
  };
  // The copy holds pointers, so frobnicate must outlive it, and the shared table stays as it was.
  // The replacement finds versionCommand by its address.
  std::vector<const Command*> commands(commandTable().begin(), commandTable().end());
  std::replace(commands.begin(), commands.end(), &versionCommand, &frobnicate);

  const std::string page = manPage(commands, "9.9.9", readme());

  EXPECT_THAT(page, HasSubstr(".TP\n\\fBfrobnicate <slug> [\\-\\-hard]\\fR\nshake one site until it answers\n"));
  EXPECT_THAT(page, Not(HasSubstr("this binary's version")));
  // The empty third argument of .TH is the date; leaving it blank keeps the page the same from day
  // to day, which the comparison with the built file needs.
  EXPECT_THAT(page, HasSubstr(".TH QUARNEL 1 \"\" \"quarnel 9.9.9\" \"User Commands\"\n"));
}

TEST(ManPage, SectionsMadeFromTheDeclarations) {
  const std::string page = quarnel::page();
  // Headings of several words are quoted, single words are not. In the pin create excerpt the
  // alias opens the .RS block and the flags follow it.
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
  };
  for (const char* excerpt : excerpts) EXPECT_THAT(page, HasSubstr(excerpt));
}

TEST(ManPage, SectionsOfProseTakenFromTheReadme) {
  const std::string page = quarnel::page();
  const char* excerpts[] = {
      ".SH DESCRIPTION\n\\fBquarnel\\fR is the command\\-line administration client for a quarnel\\-gateway instance",
      ".SH \"EXIT STATUS\"\n.TP\n\\fB0\\fR\nsuccess (and \\fBhelp\\fR)\n.TP\n\\fB1\\fR\nusage or configuration error, or "
      "no command given\n.TP\n\\fB2\\fR\nAPI, transport, answer or configuration\\-file error\n.TP\n\\fB3\\fR\n"
      "\\fBdoctor\\fR found a problem",
      ".TP\n\\fBURL\\fR\n\\fB\\-\\-url\\fR, \\fBQUARNEL_URL\\fR, the context's \\fBurl\\fR\n",
  };
  for (const char* excerpt : excerpts) EXPECT_THAT(page, HasSubstr(excerpt));
}

TEST(ManPage, DocumentsTheCheckOfEverySiteBeyondTheUsageText) {
  const std::string page = quarnel::page();
  const char* excerpts[] = {
      ".SS \"CHECKING EVERY SITE\"\n\\fBquarnel doctor \\-\\-all\\fR runs the checklist",
      "1 of 2 sites have problems on https://gw.example.com\n",
      ".SH TERMINAL\n",
      ".TP\n\\fBNO_COLOR\\fR\n",
  };
  for (const char* excerpt : excerpts) EXPECT_THAT(page, HasSubstr(excerpt));
}

TEST(ManPage, DocumentsSitesAsCodeFromTheirDeclarations) {
  const std::string page = manPage(commandTable(), clientVersion, readme());
  const size_t start = page.find(".SS \"SITES AS CODE\"\n");
  ASSERT_NE(start, std::string::npos);
  // The section lasts until the next .SH, so .SS parts that follow are included; when no .SH
  // follows, the oversized length is cut at the end of the page.
  const std::string section = page.substr(start, page.find(".SH ", start) - start);
  for (const Command* command : {&siteExportCommand, &siteDiffCommand, &siteApplyCommand}) {
    SCOPED_TRACE(command->name());
    EXPECT_THAT(section, HasSubstr(".TP\n\\fB" + roffEscape(command->synopsis) + "\\fR\n"));
    for (const FlagSpec& flag : command->flags) {
      // The help must start on the line right after the name, so this fits only flags that show no
      // value; one that takes a value would need its name in the match.
      EXPECT_THAT(section, HasSubstr(".TP\n\\fB\\-\\-" + roffEscape(flag.name) + "\\fR\n" + roffEscape(flag.help)));
    }
  }
}

TEST(ManPage, DocumentsWaitingAndFollowingBeyondTheUsageText) {
  const std::string page = quarnel::page();
  const char* excerpts[] = {
      ".SS \"WAITING AND FOLLOWING\"\n\\fBdoctor <slug> \\-\\-wait DURATION\\fR and \\fBdoctor \\-\\-all \\-\\-wait "
      "DURATION\\fR",
      "still failing: gate on demo.example.com \\[u2014] 4m10s left\n",
      "\\fBrequests <slug> \\-\\-follow\\fR and \\fBaudit <slug> \\-\\-follow\\fR",
      "(newline\\-delimited JSON)",
  };
  for (const char* excerpt : excerpts) EXPECT_THAT(page, HasSubstr(excerpt));
}

// What the README says once, the page says in the same words: the pauses of both waits, the exit
// status of an interrupted --follow, the bounds of an answer, the lines of a trace.
TEST(ManPage, TheReadmesProseReachesThePage) {
  const std::string page = quarnel::page();
  const char* sentences[] = {
      "The pauses grow from 2 s by half up to 30 s and never",
      "that grow by half up to 10 s while nothing new arrives.",
      "| 130 | `requests --follow` or `audit --follow` ended by Ctrl-C |",
      "budget proportional to its size; past a bound the command fails with exit status 2 and prints nothing.",
      "the answer's headers (`<`):",
  };
  // The row for 130 counts as a table row only below a heading and a separator line, so these are
  // put in front of it; the converter drops them again, leaving just the entry to search for.
  for (const std::string sentence : sentences) {
    SCOPED_TRACE(sentence);
    // Checked first so that a reworded README is told apart from a page that lost the sentence.
    ASSERT_THAT(readme(), HasSubstr(sentence));
    // A line of the README may go on in the next, so the last line break of its roff is left out.
    std::string roff = roffFromMarkdown(sentence.starts_with("|") ? "| a | b |\n|---|---|\n" + sentence : sentence);
    roff.pop_back();
    EXPECT_THAT(page, HasSubstr(roff));
  }
}

/// A README that marks every section of prose the page has, each holding one line that names it.
std::string everySectionMarked() {
  std::string text = "# a README\n\nNot for the page.\n";
  // The refusal cases depend on this order: with TERMINAL left open the next marker met is
  // SECURITY, and REQUEST TRACING has to be last for its missing end to go unnoticed until the
  // text is over.
  for (const char* heading : {"DESCRIPTION", "SITES AS CODE", "CHECKING EVERY SITE", "WAITING AND FOLLOWING",
                              "FILTERING JSON", "CONFIGURATION", "ENVIRONMENT", "FILES", "EXIT STATUS", "TERMINAL",
                              "SECURITY", "SHELL COMPLETION", "REQUEST TRACING"}) {
    text += "\n<!-- man: " + std::string(heading) + " -->\nThe text of " + heading + ".\n<!-- /man -->\n";
  }
  return text;
}

TEST(ManPage, PutsEachMarkedSectionInItsPlace) {
  const std::string page = manPage(commandTable(), clientVersion, everySectionMarked());

  EXPECT_THAT(page, Not(HasSubstr("Not for the page")));
  EXPECT_THAT(page, HasSubstr(".SH DESCRIPTION\nThe text of DESCRIPTION.\n.SH COMMANDS\n"));
  EXPECT_THAT(page, HasSubstr(".SS \"CHECKING EVERY SITE\"\nThe text of CHECKING EVERY SITE.\n.SS \"WAITING AND "
                              "FOLLOWING\"\nThe text of WAITING AND FOLLOWING.\n.SH \"GLOBAL FLAGS\"\n"));
  EXPECT_TRUE(
      page.ends_with(".SH \"SHELL COMPLETION\"\nThe text of SHELL COMPLETION.\n.SH \"REQUEST TRACING\"\nThe "
                     "text of REQUEST TRACING.\n"));
}

TEST(ManPage, RefusesAReadmeThatDoesNotMarkItsSectionsRight) {
  const std::string marked = everySectionMarked();
  // Changes the first match only, so a case that removes an end marker includes the text before it
  // to pick the right one. If `from` is not found, replace throws std::out_of_range and the test
  // fails instead of running on unchanged text.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = marked;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // A section left open is noticed at the next opening marker, so the error quotes that one; only
  // with no marker after it is the missing end itself reported. A repeated name is refused at its
  // opening: the extra TERMINAL is never closed either, yet the message is the one about marking
  // twice.
  const std::pair<std::string, std::string> cases[] = {
      {replaced("<!-- man: FILES -->\nThe text of FILES.\n<!-- /man -->\n", ""),
       "README.md marks no section \"FILES\" for quarnel(1)"},
      {marked + "<!-- man: FILES -->\nagain\n<!-- /man -->\n", "README.md marks \"FILES\" twice for quarnel(1)"},
      {marked + "<!-- man: BUGS -->\nnone\n<!-- /man -->\n",
       "README.md marks \"BUGS\", a section quarnel(1) does not have"},
      {marked + "<!-- man: BUGS\n", "README.md has \"<!-- man: BUGS\" where it is not expected"},
      {replaced("The text of TERMINAL.\n<!-- /man -->", "The text of TERMINAL."),
       "README.md has \"<!-- man: SECURITY -->\" where it is not expected"},
      {marked + "<!-- /man -->\n", "README.md has \"<!-- /man -->\" where it is not expected"},
      {marked + "<!-- man: TERMINAL -->\n", "README.md marks \"TERMINAL\" twice for quarnel(1)"},
      {replaced("The text of SECURITY.\n<!-- /man -->\n", "The text of SECURITY.\n"),
       "README.md has \"<!-- man: SHELL COMPLETION -->\" where it is not expected"},
      {replaced("The text of REQUEST TRACING.\n<!-- /man -->\n", "The text of REQUEST TRACING.\n"),
       "README.md does not close a section it marks for quarnel(1)"},
      {replaced("The text of FILES.", "```\nnot closed"), "a code block of the manual page's text is not closed"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    try {
      manPage(commandTable(), clientVersion, text);
      ADD_FAILURE() << "no Failure";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(ManPage, RoffFromMarkdown) {
  // troff takes a line starting with a dot or a quote as a request, so such lines get the
  // zero-width \& in front, in code blocks too. Unclosed spans and links stay as typed. In the
  // table the heading row vanishes and the first cell becomes one bold term, 1 or a|b, with no
  // second bold inside it, while code in the second cell keeps its own.
  const std::pair<const char*, const char*> cases[] = {
      {"First line\nand its next.\n\nA second paragraph.", "First line\nand its next.\n.PP\nA second paragraph.\n"},
      {"`--json` and **only** [the link](#x), a \\*star\\*, a \\ back-slash.",
       "\\fB\\-\\-json\\fR and \\fBonly\\fR the link, a *star*, a \\e back\\-slash.\n"},
      {"[`code` in a link](https://example.com), an unclosed ` tick, [brackets] and [more](",
       "\\fBcode\\fR in a link, an unclosed ` tick, [brackets] and [more](\n"},
      {"a line\n.starting with a dot\n'and a quote", "a line\n\\&.starting with a dot\n\\&'and a quote\n"},
      {"Text\n- one item\n  that goes on\n- two", "Text\n.IP \\(bu 2\none item\nthat goes on\n.IP \\(bu 2\ntwo\n"},
      {"```\n.dot and \\back — dash\n  kept\n```\nafter",
       ".RS 4\n.nf\n\\&.dot and \\eback \\[u2014] dash\n  kept\n.fi\n.RE\n.PP\nafter\n"},
      {"| code | meaning |\n|---|---|\n| `0` | ok |\n| 1 or `a\\|b` | `x\\|y` and z |\n",
       ".TP\n\\fB0\\fR\nok\n.TP\n\\fB1 or a|b\\fR\n\\fBx|y\\fR and z\n"},
      {"### A part\nIts text.", ".SS \"A PART\"\nIts text.\n"},
      {"Before.\n### Part\nAfter.", "Before.\n.SS PART\nAfter.\n"},
  };
  for (const auto& [markdown, roff] : cases) {
    SCOPED_TRACE(markdown);
    EXPECT_EQ(roffFromMarkdown(markdown), roff);
  }
}

// A row becomes a .TP term and its text, which takes exactly two cells, so three and one are both
// refused.
TEST(ManPage, RoffFromMarkdownRefusesATableOfAnotherWidth) {
  EXPECT_THROW(roffFromMarkdown("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n"), Failure);
  EXPECT_THROW(roffFromMarkdown("| a |\n|---|\n| 1 |\n"), Failure);
}

TEST(ManPage, RoffEscapes) {
  // Only a leading dot or quote needs \&, so the closing quote of 'quoted' stays bare. The middle
  // dot shows the code point padded to four hex digits, and the byte FF, which cannot occur in
  // UTF-8, becomes U+FFFD.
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
  // -z drops the formatted text and -ww turns on all warnings, while 2>&1 sends standard error
  // into the pipe, so whatever arrives is a complaint.
  FILE* pipe = popen(("groff -man -Tutf8 -ww -z " + manFile + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[4096];
  // fread gives a count and no terminator, so exactly n bytes are appended. Reading to the end
  // also lets groff finish writing before pclose waits for its status.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) warnings.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(warnings, "");
}

}  // namespace
}  // namespace quarnel
