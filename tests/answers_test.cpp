// How every command road that reads an answer judges the same malformed or oversized text: one
// judgement per text, whichever command reads it, and nothing sent back that a read would refuse.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli.h"
#include "support/test_instance.h"
#include "text.h"

namespace quarnel {
namespace {

using testing::Cli;
using testing::Reply;
using testing::RunResult;
using testing::TestInstance;

constexpr const char* demoTarget = "/_quarnel/api/v1/sites/demo";

const std::string siteMembers =
    R"("slug":"demo","hosts":["x.test"],"upstream":{"host":"web","port":3000},"enabled":true)";

/// A command line and where its answer comes from; `nesting` is how deep the answer's objects stand.
struct Road {
  std::vector<std::string> args;
  std::string target;
  int nesting;
};

const std::vector<Road> objectRoads = {
    {{"site", "get", "demo"}, demoTarget, 1},
    {{"--json", "site", "get", "demo"}, demoTarget, 1},
    {{"site", "set", "demo", "enabled=false"}, demoTarget, 1},
    {{"site", "add", "demo", "--title", "x"}, demoTarget, 1},
};

const std::vector<Road> listRoads = {
    {{"site", "list"}, "/_quarnel/api/v1/sites", 2},
    {{"--json", "site", "list"}, "/_quarnel/api/v1/sites", 2},
    {{"pin", "list", "demo"}, "/_quarnel/api/v1/sites/demo/pins", 2},
    {{"--json", "pin", "list", "demo"}, "/_quarnel/api/v1/sites/demo/pins", 2},
    {{"ticket", "list", "demo"}, "/_quarnel/api/v1/sites/demo/tickets", 2},
    {{"--json", "ticket", "list", "demo"}, "/_quarnel/api/v1/sites/demo/tickets", 2},
    {{"audit", "demo"}, "/_quarnel/api/v1/sites/demo/audit?limit=200", 2},
    {{"--json", "audit", "demo"}, "/_quarnel/api/v1/sites/demo/audit?limit=200", 2},
};

/// An answer holding a site object with `extra` members in front of the usual ones; for a list road,
/// a list of that one object.
std::string answerFor(const Road& road, const std::string& extra) {
  const std::string object = "{" + extra + siteMembers + "}";
  return road.nesting == 1 ? object : "[" + object + "]";
}

/// A member nested so that the answer is `depth` levels deep on `road`.
std::string nestedMember(const Road& road, int depth) {
  const int levels = depth - road.nesting;
  return R"("deep":)" + std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']') +
         ",";
}

class Answers : public ::testing::Test {
 protected:
  TestInstance instance;
  Cli cli;

  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--url", instance.url(), "--token", "tok"});
    return cli.run(args);
  }

  /// Runs `road` against `body`; checks that it is accepted (exit 0) or refused (exit 2, one error line,
  /// nothing printed) and that a refused answer is never written back.
  void expectJudgement(const Road& road, const std::string& body, bool accepted) {
    SCOPED_TRACE(join(road.args, " ") + " <- " + body.substr(0, 120));
    const size_t before = instance.requests().size();
    instance.on("GET", road.target, Reply::json(body));
    // The check below catches any other PUT.
    instance.on("PUT", demoTarget,
                Reply::json("{" + siteMembers + "}").optional("only a road that writes, given an answer it accepts"));
    const RunResult r = run(road.args);
    if (accepted) {
      EXPECT_EQ(r.code, 0) << r.err;
      return;
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("quarnel: ")) << r.err;
    const auto requests = instance.requests();
    for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, "GET");
  }
};

TEST_F(Answers, EveryRoadJudgesAMalformedAnswerAlike) {
  struct Case {
    std::string name;
    std::function<std::string(const Road&)> body;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"as sent", [](const Road& r) { return answerFor(r, ""); }, true},
      {"NUL and junk after the value", [](const Road& r) { return answerFor(r, "") + std::string(1, '\0') + "{junk"; },
       false},
      {"NUL inside a text", [](const Road& r) { return answerFor(r, std::string(R"("note":"a)") + '\0' + R"(b",)"); },
       false},
      {"a raw control character past the first sixteen bytes of a text",
       [](const Road& r) {
         return answerFor(r, R"("note":")" + std::string(20, 'a') + "\x1f" + std::string(20, 'b') + R"(",)");
       },
       false},
      {"trailing junk", [](const Road& r) { return answerFor(r, "") + " x"; }, false},
      {"byte order mark", [](const Road& r) { return "\xEF\xBB\xBF" + answerFor(r, ""); }, true},
      {"nested to the limit", [](const Road& r) { return answerFor(r, nestedMember(r, 256)); }, true},
      {"nested one level past it", [](const Road& r) { return answerFor(r, nestedMember(r, 257)); }, false},
      {"invalid UTF-8 in a text",
       [](const Road& r) {
         return answerFor(r,
                          "\"note\":\"a\xFF"
                          "b\",");
       },
       false},
      {"a member given twice", [](const Road& r) { return answerFor(r, R"("enabled":false,)"); }, true},
      {"a number beyond a double in an unknown member",
       [](const Road& r) { return answerFor(r, R"("future":1E400,)"); }, true},
      {"a number beyond a double beside a member given twice",
       [](const Road& r) { return answerFor(r, R"("slug":"x","future":[-1e999,{"y":1E400}],)"); }, true},
      {"a surrogate escape without its partner in a text",
       [](const Road& r) { return answerFor(r, R"("note":"a\ud800","slug":"x","title":"\udc00\ud800\u0041",)"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Road& road : listRoads) expectJudgement(road, c.body(road), c.accepted);
    for (const Road& road : objectRoads) {
      const bool writes = road.args[1] == "set" || road.args[1] == "add";
      // A number that the record cannot carry back unchanged is read, but never written back.
      const bool sendsBack = c.name.starts_with("a number beyond");
      expectJudgement(road, c.body(road), c.accepted && !(writes && sendsBack));
    }
  }
}

TEST_F(Answers, AnAnswerLongerThanEightMebibytesIsRefusedAsTooLargeNeverAsMalformed) {
  const std::string note = std::string(8 << 20, 'x');
  std::vector<Road> roads = listRoads;
  roads.insert(roads.end(), objectRoads.begin(), objectRoads.end());
  roads.push_back({{"requests", "demo"}, "/_quarnel/api/v1/sites/demo/requests?limit=200", 2});
  roads.push_back(
      {{"--json", "requests", "demo", "--limit", "90000"}, "/_quarnel/api/v1/sites/demo/requests?limit=90000", 2});
  for (const Road& road : roads) {
    SCOPED_TRACE(join(road.args, " "));
    instance.on("GET", road.target, Reply::json(answerFor(road, R"("note":")" + note + R"(",)")));
    const RunResult r = run(road.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    const bool limited = road.target.find("limit=") != std::string::npos;
    EXPECT_EQ(r.err, "quarnel: GET " + instance.url() + road.target +
                         ": the answer is larger than 8 MiB, the most quarnel reads; " +
                         (limited ? "ask for fewer entries with a smaller --limit, or "
                                  : "it was not used, as a part of it would pass for the whole; ") +
                         "set QUARNEL_MAX_ANSWER=32MiB to read it\n");
  }
}

TEST_F(Answers, AnAnswerOfManyEmptyRecordsIsRefusedBeforeItTakesMemoryOutOfProportion) {
  std::string body = "[{}";
  while (body.size() < (size_t{2} << 20)) body += ",{}";
  body += "]";
  for (const Road& road : listRoads) {
    SCOPED_TRACE(join(road.args, " "));
    instance.on("GET", road.target, Reply::json(body));
    const RunResult r = run(road.args);
    if (road.args[0] == "--json") {
      // Checked without keeping records, and laid out in proportion: printed.
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_LT(r.out.size(), 3 * body.size());
      continue;
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes printed";
    EXPECT_EQ(r.err, "quarnel: GET " + instance.url() + road.target +
                         ": the answer would take more than 6 times its size in memory to read; refusing it\n");
  }
  // Records that carry their own weight are read.
  const std::string small = "[" + std::string(R"({"slug":"a"},)") + R"({"slug":"b"}])";
  instance.on("GET", "/_quarnel/api/v1/sites", Reply::json(small));
  EXPECT_EQ(run({"site", "list"}).code, 0);
}

// The memory budget refuses attacks, not answers: a listing of thousands of short records, far within
// the size limit, is shown whole on every road.
TEST_F(Answers, ThousandsOfShortRecordsAreShownWhole) {
  const auto many = [](const std::string& record) {
    std::string list = "[";
    for (int i = 0; i < 5000; ++i) {
      std::string one = record;
      one.replace(one.find("<N>"), 3, std::to_string(i));
      list += (i ? "," : "") + one;
    }
    return list + "]";
  };
  const std::vector<std::pair<Road, std::string>> cases = {
      {listRoads[0], R"({"slug":"site-<N>","hosts":["a.test"],"enabled":true,"displayName":"Site"})"},
      {listRoads[2], R"({"code":"K<N>","label":"front desk","maxUses":3,"uses":1})"},
      {listRoads[4], R"({"id":"t<N>","status":"open","title":"Fix the logo","subject":"home"})"},
      {listRoads[6], R"({"ts":"2026-05-31T09:15:42Z","event":"pin-ok","subject":"s<N>","method":"GET"})"},
  };
  for (const auto& [road, record] : cases) {
    SCOPED_TRACE(join(road.args, " "));
    const std::string body = many(record);
    instance.on("GET", road.target, Reply::json(body));
    const RunResult r = run(road.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5001);
  }
}

// Ticket titles and bodies, audit subjects, request paths and user agents are written by a website's
// visitors; none of them can make a listing fail. A surrogate escape without its partner reads as U+FFFD
// (and prints so where the text is shown), on the quick road as on the tree road that a member given
// twice sends the answer down, next to a number beyond a double; --json prints the escapes as received.
TEST_F(Answers, AVisitorsTextCannotMakeAListingFail) {
  const std::string written = R"(a\ud800b\udc00c\ud800\u0041)";
  const std::string shown =
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD"
      "c\xEF\xBF\xBD"
      "A";
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::string answer;  // <P> stands for the visitor's text, <X> for members that send it down the tree road
    std::string twice;   // a member the record names, given a second time on the tree road
    bool printed;        // whether the text is shown
  };
  const std::string tickets = "/_quarnel/api/v1/sites/demo/tickets";
  const std::string audit = "/_quarnel/api/v1/sites/demo/audit?limit=200";
  const std::string requests = "/_quarnel/api/v1/sites/demo/requests?limit=200";
  const std::string sites = "/_quarnel/api/v1/sites";
  const std::string ticket = R"("id":"t1","status":"open",)";
  const std::string entry = R"("ts":"2026-05-31T09:15:42Z","method":"GET",)";
  const std::vector<Case> cases = {
      {{"ticket", "list", "demo"}, tickets, "[{<X>" + ticket + R"("title":"<P>"}])", R"("status":"x",)", true},
      {{"ticket", "list", "demo"}, tickets, "[{<X>" + ticket + R"("subject":"<P>"}])", R"("status":"x",)", true},
      {{"ticket", "list", "demo"}, tickets, "[{<X>" + ticket + R"("url":"<P>"}])", R"("status":"x",)", true},
      {{"ticket", "list", "demo"}, tickets, "[{<X>" + ticket + R"("body":"<P>"}])", R"("status":"x",)", false},
      {{"ticket", "list", "demo"},
       tickets,
       "[{<X>" + ticket +
           R"("selector":"<P>","edits":[{"selector":"<P>","name":"<P>","before":"<P>","after":"<P>"}]}])",
       R"("status":"x",)",
       false},
      {{"ticket", "show", "demo", "t1"}, tickets + "/t1", "{<X>" + ticket + R"("title":"<P>"})", R"("id":"x",)", true},
      {{"ticket", "show", "demo", "t1"}, tickets + "/t1", "{<X>" + ticket + R"("body":"<P>"})", R"("id":"x",)", true},
      {{"ticket", "show", "demo", "t1"},
       tickets + "/t1",
       "{<X>" + ticket + R"("selector":"<P>"})",
       R"("id":"x",)",
       true},
      {{"ticket", "show", "demo", "t1"},
       tickets + "/t1",
       "{<X>" + ticket + R"("edits":[{"selector":"s","kind":"text","before":"<P>","after":"<P>"}]})",
       R"("id":"x",)",
       true},
      {{"audit", "demo"}, audit, "[{<X>" + entry + R"("event":"pin-ok","subject":"<P>"}])", R"("method":"x",)", true},
      {{"audit", "demo"}, audit, "[{<X>" + entry + R"("event":"pin-ok","detail":"<P>"}])", R"("method":"x",)", true},
      {{"audit", "demo"},
       audit,
       "[{<X>" + entry + R"("event":"pin-ok","userAgent":"<P>"}])",
       R"("method":"x",)",
       false},
      {{"requests", "demo"}, requests, "[{<X>" + entry + R"("status":200,"path":"<P>"}])", R"("method":"x",)", true},
      {{"requests", "demo"}, requests, "[{<X>" + entry + R"("status":200,"subject":"<P>"}])", R"("method":"x",)", true},
      {{"requests", "demo"},
       requests,
       "[{<X>" + entry + R"("status":200,"userAgent":"<P>","referer":"<P>","query":"<P>"}])",
       R"("method":"x",)",
       false},
      {{"site", "list"}, sites, R"([{<X>"slug":"demo","hosts":["<P>"]}])", R"("slug":"x",)", true},
      {{"site", "list"},
       sites,
       R"([{<X>"slug":"demo","theme":{"title":"<P>","subtitle":"<P>"},"injection":{"bannerText":"<P>"},"sso":{"label":"<P>"}}])",
       R"("slug":"x",)",
       false},
  };
  const auto answer = [&](const Case& c, const std::string& extra) {
    std::string text = c.answer;
    for (size_t at; (at = text.find("<P>")) != std::string::npos;) text.replace(at, 3, written);
    return text.replace(text.find("<X>"), 3, extra);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(answer(c, ""));
    instance.on("GET", c.target, Reply::json(answer(c, "")));
    const RunResult quick = run(c.args);
    EXPECT_EQ(quick.code, 0) << quick.err;
    EXPECT_EQ(quick.out.find(shown) != std::string::npos, c.printed) << quick.out;

    instance.on("GET", c.target, Reply::json(answer(c, c.twice + R"("future":1E400,)")));
    const RunResult tree = run(c.args);
    EXPECT_EQ(tree.code, 0) << tree.err;
    EXPECT_EQ(tree.out, quick.out);

    instance.on("GET", c.target, Reply::json(answer(c, "")));
    std::vector<std::string> json = c.args;
    json.insert(json.begin(), "--json");
    const RunResult raw = run(json);
    EXPECT_EQ(raw.code, 0) << raw.err;
    EXPECT_NE(raw.out.find(written), std::string::npos) << raw.out;
  }
}

// Every character that could make a text display as something it does not hold (a bidirectional
// control of any kind) or break it where it stands (the line and paragraph separators) prints as U+FFFD
// in table cells, label values and the ticket body block, which keeps only its line feeds and tabs.
TEST_F(Answers, BidiControlsAndSeparatorsPrintAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string tickets = "/_quarnel/api/v1/sites/demo/tickets";
  const std::vector<std::string> spellings = {
      "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
      "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9",
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(quote(spelling));
    const std::string text = "moc." + spelling + "elpmaxe";
    const std::string shown = "moc." + fffd + "elpmaxe";
    const std::string site = R"({"slug":"demo","hosts":[")" + text + R"("],"enabled":true})";
    instance.on("GET", "/_quarnel/api/v1/sites", Reply::json("[" + site + "]"));
    instance.on("GET", demoTarget, Reply::json(site));
    instance.on("GET", "/_quarnel/api/v1/sites/demo/pins",
                Reply::json(R"([{"code":"K7MPQ2","label":")" + text + R"("}])"));
    instance.on(
        "GET", tickets + "/t1",
        Reply::json(R"({"id":"t1","status":"open","title":")" + text + R"(","body":"one\n\t)" + text + R"(\r\ntwo"})"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"site", "list"},
                                                 {"site", "get", "demo"},
                                                 {"pin", "list", "demo"},
                                                 {"ticket", "show", "demo", "t1"}}) {
      SCOPED_TRACE(join(args, " "));
      const RunResult r = run(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out.find(spelling), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
      if (args[0] == "ticket") {
        EXPECT_NE(r.out.find("\none\n\t" + shown + "\ntwo\n"), std::string::npos) << r.out;
      }
    }
  }
}

// A character of no known width (one not yet assigned) takes a column, as terminals draw it: a column
// of such labels lines up with one of ASCII labels as long.
TEST_F(Answers, CharactersOfUnknownWidthTakeOneColumn) {
  const std::string unassigned = "\xCD\xB8";  // U+0378
  std::string label = "x";
  for (int i = 0; i < 9; ++i) label += unassigned;
  instance.on("GET", "/_quarnel/api/v1/sites/demo/pins",
              Reply::json(R"([{"code":"A","label":")" + label +
                          R"(","maxUses":3},{"code":"B","label":"abcdefghij","maxUses":3}])"));
  const RunResult r = run({"pin", "list", "demo"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string_view> lines = split(r.out, '\n');
  ASSERT_GE(lines.size(), 3u) << r.out;
  const size_t first = lines[1].find(label) + label.size();
  const size_t second = lines[2].find("abcdefghij") + 10;
  EXPECT_EQ(lines[1].substr(first), lines[2].substr(second)) << r.out;
}

// What the tree spends on a container is charged even when the container is empty: an answer of
// nothing but empty objects or lists takes the tree road (a record sent back, a member given twice)
// and is refused there before it takes memory out of proportion to its size.
TEST_F(Answers, ManyEmptyContainersAreRefusedOnTheTreeRoad) {
  for (const std::string empty : {"{}", "[]"}) {
    SCOPED_TRACE(empty);
    std::string many = empty;
    while (many.size() < 600'000) many += "," + empty;

    std::string body = "{" + siteMembers;
    body.append(R"(,"x":[)").append(many).append("]}");
    instance.on("GET", demoTarget, Reply::json(body));
    const RunResult set = run({"site", "set", "demo", "enabled=false"});
    EXPECT_EQ(set.code, 2);
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err,
              "quarnel: the instance's site record cannot be edited: the answer would take more than 16 times its "
              "size in memory to read; nothing was sent\n");
    EXPECT_EQ(instance.requests().back().method, "GET");

    const std::string sites = "/_quarnel/api/v1/sites";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"site", "list"}, {"--json", "site", "list"}}) {
      SCOPED_TRACE(join(args, " "));
      instance.on("GET", sites, Reply::json(R"([{"slug":"a","slug":"b","x":[)" + many + "]}]"));
      const RunResult list = run(args);
      EXPECT_EQ(list.code, 2);
      EXPECT_EQ(list.out, "");
      EXPECT_EQ(list.err, "quarnel: GET " + instance.url() + sites +
                              ": the answer would take more than 16 times its size in memory to read; refusing it\n");
    }
  }
}

TEST_F(Answers, ATableStaysInProportionToTheAnswer) {
  // One slug of 1 MB among 1,000 sites would pad every row to it: 1 GB written.
  std::string sites = "[";
  for (int i = 0; i < 1000; ++i) {
    const std::string slug = i == 500 ? std::string(size_t{1} << 20, 'x') : "site-" + std::to_string(i);
    sites += (i ? "," : "") + std::string(R"({"slug":")") + slug + R"(","hosts":["a.test"]})";
  }
  sites += "]";
  instance.on("GET", "/_quarnel/api/v1/sites", Reply::json(sites));
  const RunResult r = run({"site", "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quarnel: the output laid out in columns would be more than 8 times the size of its text; refusing to "
            "print it\n");
}

// --json is as safe on a terminal as the tables: characters that JSON lets a string hold raw but that
// drive a terminal are written as \u escapes, and the output ends after the value with one line feed,
// on the roads that check the answer first and on those that print it as received.
TEST_F(Answers, JSONOutputWritesWhatATerminalMustNotBeGivenRawAsEscapes) {
  const std::string raw =
      "a\x7f"
      "b\xC2\x9b"
      "2J\xE2\x80\xAE"
      "c\xE2\x80\xA8"
      "d\xE2\x81\xA6"
      "e\xD8\x9C"
      "f\xE2\x80\x8E"
      "g\xE2\x80\x8F"
      "h\xE2\x80\xA9"
      "i\xC3\xA9";
  const std::string escaped = R"(a\u007fb\u009b2J\u202ec\u2028d\u2066e\u061cf\u200eg\u200fh\u2029i)"
                              "\xC3\xA9";
  const std::string pins = "/_quarnel/api/v1/sites/demo/pins";
  const std::string answer = R"([{"code":"K7MPQ2","label":")" + raw + R"("}])" + "\t\r\n ";
  const std::string printed = "[\n  {\n    \"code\": \"K7MPQ2\",\n    \"label\": \"" + escaped + "\"\n  }\n]\n";
  instance.on("GET", pins, Reply::json(answer));
  const RunResult list = run({"--json", "pin", "list", "demo"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, printed);

  instance.on("POST", pins, Reply::json(answer, 201));
  const RunResult created = run({"--json", "pin", "create", "demo"});
  EXPECT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, printed);

  // An answer that starts with a byte order mark is laid out as the tables read it, never as received.
  instance.on("GET", pins, Reply::json("\xEF\xBB\xBF" + answer));
  const RunResult marked = run({"--json", "pin", "list", "demo"});
  EXPECT_EQ(marked.code, 0) << marked.err;
  EXPECT_EQ(marked.out, printed);
  instance.on("POST", pins, Reply::json("\xEF\xBB\xBF" + answer, 201));
  const RunResult markedCreated = run({"--json", "pin", "create", "demo"});
  EXPECT_EQ(markedCreated.code, 0) << markedCreated.err;
  EXPECT_EQ(markedCreated.out, printed);
}

// The layout of an answer is judged against its budget before any of it is written: one whose strings
// escape to six times their size, nested deep, is refused whole rather than cut off part way.
TEST_F(Answers, JSONOutputBeyondItsBudgetIsRefusedBeforeAnyOfItIsWritten) {
  // 20,000 texts of 20 DEL characters (each written as a six-byte escape) in 64 levels of lists: some
  // 460 KB that would be laid out as 5 MB, past eight times its size and the allowance.
  std::string deep = std::string(64, '[') + "\"" + std::string(20, '\x7f') + "\"";
  for (int i = 1; i < 20000; ++i) deep += ",\"" + std::string(20, '\x7f') + "\"";
  deep += std::string(64, ']');
  const std::string pins = "/_quarnel/api/v1/sites/demo/pins";
  instance.on("GET", pins, Reply::json(R"([{"code":"K7MPQ2","x":)" + deep + "}]"));
  const RunResult r = run({"--json", "pin", "list", "demo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.size(), 0u);
  EXPECT_EQ(r.err, "quarnel: the answer laid out as JSON would be more than 8 times its size; refusing to print it\n");
}

// An answer printed as received, without being decoded, is refused past the nesting limit as every
// reader refuses it.
TEST_F(Answers, AnAnswerPrintedAsReceivedIsRefusedPastTheNestingLimit) {
  const std::string pins = "/_quarnel/api/v1/sites/demo/pins";
  instance.on("POST", pins,
              Reply::json(R"({"code":"K7MPQ2","x":)" + std::string(256, '[') + std::string(256, ']') + "}", 201));
  const RunResult r = run({"--json", "pin", "create", "demo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarnel: the answer is nested more than 256 levels deep; refusing to print it\n");
}

TEST_F(Answers, JSONOutputStaysInProportionToTheAnswer) {
  // 255 levels of lists around 10,000 numbers: some 20 KB that, indented, would take over 5 MB.
  std::string crowded = std::string(254, '[') + "[0";
  for (int i = 0; i < 9999; ++i) crowded += ",0";
  crowded += "]" + std::string(254, ']');
  instance.on("GET", demoTarget, Reply::json("{" + siteMembers + R"(,"x":)" + crowded + "}"));
  const RunResult r = run({"--json", "site", "get", "demo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarnel: the answer laid out as JSON would be more than 8 times its size; refusing to print it\n");

  // The same numbers nested less deep print.
  std::string shallow = "[0";
  for (int i = 0; i < 9999; ++i) shallow += ",0";
  shallow += "]";
  instance.on("GET", demoTarget, Reply::json("{" + siteMembers + R"(,"x":)" + shallow + "}"));
  const RunResult ok = run({"--json", "site", "get", "demo"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_TRUE(ok.out.ends_with("    0\n  ]\n}\n")) << ok.out.substr(ok.out.size() - 40);
}

}  // namespace
}  // namespace quarnel
