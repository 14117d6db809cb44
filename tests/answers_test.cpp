// How every command road that reads an answer judges the same malformed or oversized text: one
// judgement per text, whichever command reads it, and nothing sent back that a read would refuse.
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

const std::string siteMembers = R"("slug":"demo","hosts":["x.test"],"upstream":{"host":"web","port":3000},"enabled":true)";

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
    // Only a road that writes, given an answer it accepts, asks for it; the check below catches any other PUT.
    instance.on("PUT", demoTarget, Reply::json("{" + siteMembers + "}").optional());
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
      {"NUL and junk after the value", [](const Road& r) { return answerFor(r, "") + std::string(1, '\0') + "{junk"; }, false},
      {"NUL inside a text", [](const Road& r) { return answerFor(r, std::string(R"("note":"a)") + '\0' + R"(b",)"); }, false},
      {"trailing junk", [](const Road& r) { return answerFor(r, "") + " x"; }, false},
      {"byte order mark", [](const Road& r) { return "\xEF\xBB\xBF" + answerFor(r, ""); }, true},
      {"nested to the limit", [](const Road& r) { return answerFor(r, nestedMember(r, 256)); }, true},
      {"nested one level past it", [](const Road& r) { return answerFor(r, nestedMember(r, 257)); }, false},
      {"invalid UTF-8 in a text", [](const Road& r) { return answerFor(r, "\"note\":\"a\xFF" "b\","); }, false},
      {"a member given twice", [](const Road& r) { return answerFor(r, R"("enabled":false,)"); }, true},
      {"a number beyond a double in an unknown member", [](const Road& r) { return answerFor(r, R"("future":1E400,)"); },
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
  roads.push_back({{"--json", "requests", "demo", "--limit", "90000"}, "/_quarnel/api/v1/sites/demo/requests?limit=90000", 2});
  for (const Road& road : roads) {
    SCOPED_TRACE(join(road.args, " "));
    instance.on("GET", road.target, Reply::json(answerFor(road, R"("note":")" + note + R"(",)")));
    const RunResult r = run(road.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    const bool limited = road.target.find("limit=") != std::string::npos;
    EXPECT_EQ(r.err, "quarnel: GET " + instance.url() + road.target +
                         ": the answer is larger than 8 MiB, the most quarnel reads; " +
                         (limited ? "ask for fewer entries with a smaller --limit\n"
                                  : "it was not used, as a part of it would pass for the whole\n"));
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
