/*
 * Runs the ticket subcommands and their aliases against a scripted server and checks both ends:
 * the request that goes out and the text or JSON that is printed. Answers are scripted on `ti` by
 * method and exact target before the command runs, so a wrongly encoded target finds no script.
 * Server data is treated differently by output form: tables and rows clip, replace control
 * characters and fill in dashes, while --json prints the answer's own fields.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command_fixture.h"

namespace quarnel {
namespace {

using testing::Reply;
using testing::RunResult;
using Json = nlohmann::json;

// The "demo" in this path is the slug that the commands below pass, so the two have to change
// together.
const std::string ticketsTarget = "/_quarnel/api/v1/sites/demo/tickets";
// U+FFFD, the replacement character, in UTF-8. The expected output has it wherever the answer held
// a control character that must not reach the terminal.
const std::string fffd = "\xEF\xBF\xBD";

using TicketsCommand = testing::CommandTest;

TEST_F(TicketsCommand, ListAsksForTheStatusAsAQueryComponent) {
  struct Case {
    std::vector<std::string> flags;
    std::string target;
  };
  // An empty status adds no query at all. In the last case spaces become +, the characters & = /
  // become %26 %3D %2F, ~ stays, and ü becomes its two UTF-8 bytes, %C3%BC.
  const std::vector<Case> cases = {
      {{}, ticketsTarget},
      {{"--status", ""}, ticketsTarget},
      {{"--status", "open"}, ticketsTarget + "?status=open"},
      {{"--status=in review"}, ticketsTarget + "?status=in+review"},
      {{"--status", " a&b=c/d~ü "}, ticketsTarget + "?status=+a%26b%3Dc%2Fd~%C3%BC+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ti.on("GET", c.target, Reply::json("[]"));
    std::vector<std::string> args = {"ticket", "list", "demo"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    const RunResult r = run(args);

    EXPECT_EQ(r.code, 0) << r.err;
    // An empty list prints this word in place of a table header.
    EXPECT_EQ(r.out, "(none)\n");
    // The instance gathers requests across the whole loop, so the current case's request is the
    // last one.
    EXPECT_EQ(ti.requests().back().target, c.target);
  }
}

TEST_F(TicketsCommand, ListClipsTitleAndURLButNeverTheSubject) {
  // The first ticket is too long for its columns, the second has blank, null and missing fields,
  // and the third carries a control character.
  ti.on("GET", ticketsTarget, Reply::json(R"([
    {"id":"t1","status":"open","title":"A title that is clearly longer than forty-four characters",
     "subject":"reviewer.with.a.long.address@agency.example.test","url":"https://preview.example.test/pricing/plans",
     "edits":[{"selector":"h1","kind":"text"},{"selector":"p","kind":"text"},{"selector":"a","kind":"attr"}],
     "updatedAt":"2026-05-31T09:15:42Z"},
    {"id":"t2","status":"in review","title":"","subject":"  ","url":null,"edits":null},
    {"id":"t3","status":"done","title":"Bell\u0007 in title","url":"https://x.test/"}
  ])"));

  const RunResult r = run({"ticket", "ls", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  // The title is cut to 44 columns and the URL to 24, both counting the ellipsis, while the
  // subject widens its column instead. A blank title stays blank, but a blank subject and a null
  // URL become dashes. Null or missing edits count as 0, and 09:15:42 loses its seconds without
  // rounding.
  EXPECT_EQ(
      r.out,
      "ID  STATUS     TITLE                                         SUBJECT                                           "
      "URL                       EDITS  UPDATED\n"
      "t1  open       A title that is clearly longer than forty-f…  reviewer.with.a.long.address@agency.example.test  "
      "https://preview.example…  3      2026-05-31 09:15Z\n"
      "t2  in review                                                -                                                 "
      "-                         0      -\n"
      "t3  done       Bell" +
          fffd +
          " in title                                -                                                 "
          "https://x.test/           0      -\n");
}

TEST_F(TicketsCommand, ListJSONPrintsTheAnswer) {
  ti.on("GET", ticketsTarget + "?status=open", Reply::json(R"([{"id":"t1","edits":[]}])"));
  // The flags stand on both sides of the slug, and --json is accepted at the very end.
  const RunResult r = run({"ticket", "list", "--status", "open", "demo", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Fields keep the order of the answer; sorted by name, "edits" would come first.
  EXPECT_EQ(r.out, "[\n  {\n    \"id\": \"t1\",\n    \"edits\": []\n  }\n]\n");
}

TEST_F(TicketsCommand, UsageErrorsSendNothing) {
  const std::string listUsage = "ticket list <slug> [--status open]";
  const std::string patchUsage = "ticket patch <slug> <id> [--status …] [--title …] [--body …]";
  const std::string nothing = "nothing to change — pass --status, --title or --body";
  // Slug and id are checked in that order, so "a#b" with ".." complains of the slug. An empty
  // --status or --title counts as not given, hence "nothing to change". A word such as -7 is taken
  // for a flag, not an id. One group of flags may stand before or after the id, but flags on both
  // sides of it give the usage line.
  expectUsageErrors({
      {{"ticket", "list"}, listUsage},
      {{"ticket", "list", "demo", "x"}, listUsage},
      {{"ticket", "list", "demo", "--state", "open"}, "flag provided but not defined: -state"},
      {{"ticket", "list", "demo", "--status"}, "flag needs an argument: -status"},
      {{"ticket", "show", "demo"}, "ticket show <slug> <id>"},
      {{"ticket", "get", "demo", "7", "8"}, "ticket show <slug> <id>"},
      {{"ticket", "show", "a#b", ".."}, "\"a#b\" is not a slug"},
      {{"ticket", "show", "demo", ".."}, "\"..\" is not a ticket id"},
      {{"ticket", "patch", "demo", "7"}, nothing},
      {{"ticket", "set", "demo", "7", "--status", ""}, nothing},
      {{"ticket", "patch", "demo", "7", "--title", "", "--status="}, nothing},
      {{"ticket", "patch", "demo"}, patchUsage},
      {{"ticket", "patch", "demo", "--status", "done", "7", "--title", "x"}, patchUsage},
      {{"ticket", "patch", "demo", "-7", "--status", "done"}, "flag provided but not defined: -7"},
      {{"ticket", "patch", "", "7", "--status", "done"}, "no slug given"},
      {{"ticket", "patch", "demo", ".", "--status", "done"}, "\".\" is not a ticket id"},
      {{"ticket", "patch", "demo", "7", "--body"}, "flag needs an argument: -body"},
  });
}

TEST_F(TicketsCommand, ShowPrintsRowsBodyAndEdits) {
  // The slash in the id t/7 travels as %2F, so it stays inside one path segment.
  ti.on("GET", ticketsTarget + "/t%2F7", Reply::json(R"({
    "id":"t/7","site":"demo","title":"Fix\u001b[31m the hero","body":"  \r\nFirst line\r\n\tindented\u0000 second\n\n",
    "subject":"ann@agency.test","method":"magic-link","url":"https://preview.example.test/","selector":"#hero h1",
    "edits":[
      {"selector":"main > section.hero > div.container > h1.title","kind":"text","name":null,
       "before":"Welcome to the preview of our new site","after":"Welcome","ts":"2026-05-30T10:00:00Z"},
      {"selector":"","kind":"attr","name":"href","before":" ","after":null}
    ],
    "status":"open","source":"widget","createdAt":"2026-05-30T10:00:00Z","updatedAt":"2026-05-31T09:15:42Z"})"));

  const RunResult r = run({"ticket", "show", "demo", "t/7"});

  EXPECT_EQ(r.code, 0) << r.err;
  // The escape character in the title is replaced, which leaves "[31m" as harmless plain text. The
  // body loses its blank first line and its trailing newlines, CRLF becomes LF, the leading tab
  // survives, and the NUL is replaced. In the edits table selectors are cut to 28 columns and the
  // before text to 24; an empty selector stays blank, while a null name and a blank before text
  // become dashes.
  EXPECT_EQ(r.out,
            "id         t/7\n"
            "site       demo\n"
            "status     open\n"
            "title      Fix" +
                fffd +
                "[31m the hero\n"
                "subject    ann@agency.test  (magic-link)\n"
                "source     widget\n"
                "url        https://preview.example.test/\n"
                "selector   #hero h1\n"
                "createdAt  2026-05-30 10:00Z\n"
                "updatedAt  2026-05-31 09:15Z\n"
                "\n"
                "First line\n"
                "\tindented" +
                fffd +
                " second\n"
                "\n"
                "edits (2)\n"
                "SELECTOR                      KIND  NAME  BEFORE                    AFTER\n"
                "main > section.hero > div.c…  text  -     Welcome to the preview …  Welcome\n"
                "                              attr  href  -                         -\n");
}

TEST_F(TicketsCommand, ShowOfABareTicketPrintsDashesAndNoBlocks) {
  struct Case {
    std::string ticket;
    std::string subjectRow;
  };
  // A body of white space alone counts as no body, and an empty or null edits list prints no
  // table. Subject and method fall back to a dash separately, so either can be missing without
  // hiding the other.
  const std::vector<Case> cases = {
      {R"({"id":"7","body":" \n\t ","edits":[]})", "-  (-)"},
      {R"({"id":"7","subject":"ann","method":" ","edits":null})", "ann  (-)"},
      {R"({"id":"7","subject":null,"method":"pin"})", "-  (pin)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticket);
    // Replaces the script of the previous round, which has been fetched by then and so is not
    // reported as left over.
    ti.on("GET", ticketsTarget + "/7", Reply::json(c.ticket));

    const RunResult r = run({"ticket", "get", "demo", "7"});

    EXPECT_EQ(r.code, 0) << r.err;
    // Missing site, status, title and source leave their rows empty; URL, selector and both times
    // show a dash.
    EXPECT_EQ(r.out,
              "id         7\n"
              "site       \n"
              "status     \n"
              "title      \n"
              "subject    " +
                  c.subjectRow +
                  "\n"
                  "source     \n"
                  "url        -\n"
                  "selector   -\n"
                  "createdAt  -\n"
                  "updatedAt  -\n");
  }
}

TEST_F(TicketsCommand, ShowJSONReadsTheAnswerFirst) {
  // An object where a list of edits belongs makes the answer unreadable as a ticket. The command
  // then ends with code 2 and prints nothing, even under --json.
  ti.on("GET", ticketsTarget + "/7", Reply::json(R"({"id":"7","edits":{}})"));
  const RunResult bad = run({"--json", "ticket", "show", "demo", "7"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");

  // Once the answer reads as a ticket it is printed as received, so a field the command does not
  // know, such as "extra", is kept.
  ti.on("GET", ticketsTarget + "/7", Reply::json(R"({"id":"7","extra":true})"));
  EXPECT_EQ(run({"--json", "ticket", "show", "demo", "7"}).out, "{\n  \"id\": \"7\",\n  \"extra\": true\n}\n");
}

TEST_F(TicketsCommand, PatchSendsOnlyWhatChanges) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // An empty --body is a real change that clears the text, while an empty --status or --title is
  // left out. With all three empty, only {"body":""} is sent. Spaces around a title are sent
  // untouched.
  const std::vector<Case> cases = {
      {{"--status", "done"}, R"({"status":"done"})"},
      {{"--body", ""}, R"({"body":""})"},
      {{"--body="}, R"({"body":""})"},
      {{"--status", "", "--title", "", "--body", ""}, R"({"body":""})"},
      {{"--title", "  New title ", "--body", "line one\nline two"},
       R"({"title":"  New title ","body":"line one\nline two"})"},
      {{"--status", "in review", "--title", "T", "--body", "B"}, R"({"status":"in review","title":"T","body":"B"})"},
  };
  // Scripted once for all the cases, since a single answer repeats for each later request.
  ti.on("PATCH", ticketsTarget + "/7", Reply::json(R"({"id":"7"})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args = {"ticket", "patch", "demo", "7"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const std::optional<testing::Recorded> sent = runSendingOne(args);

    // Has to stop the test when there is no recorded request, because the lines below dereference
    // it.
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "PATCH");
    EXPECT_EQ(sent->target, ticketsTarget + "/7");
    // Both sides are parsed, so key order and spacing in the sent body do not matter.
    EXPECT_EQ(Json::parse(sent->body), Json::parse(c.body));
  }
}

TEST_F(TicketsCommand, PatchPrintsFourRows) {
  // In a path the space of the id becomes %20, unlike the + used in the list query.
  ti.on("PATCH", ticketsTarget + "/t%207",
        Reply::json(R"({"id":"t 7","status":"done","title":"Fix the hero","body":"long text",
                        "edits":[{"selector":"h1","kind":"text"}],"updatedAt":"2026-06-01T12:00:30Z"})"));

  const RunResult r = run({"ticket", "set", "demo", "--status", "done", "t 7"});

  EXPECT_EQ(r.code, 0) << r.err;
  // The body and edits in the answer are not printed, and 12:00:30 is shown as 12:00 because
  // seconds are dropped.
  EXPECT_EQ(r.out, "id         t 7\nstatus     done\ntitle      Fix the hero\nupdatedAt  2026-06-01 12:00Z\n");
}

TEST_F(TicketsCommand, PatchJSONPrintsTheAnswerUnread) {
  // The id is a number here, not a string as in the other answers. It is printed unchanged with
  // code 0, because patch, unlike show, does not read the answer as a ticket before printing JSON.
  ti.on("PATCH", ticketsTarget + "/7", Reply::json(R"({"id":7})"));
  const RunResult r = run({"ticket", "patch", "demo", "7", "--status", "done", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": 7\n}\n");
}

}  // namespace
}  // namespace quarnel
