#include "trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/cli.h"
#include "support/test_instance.h"

namespace quarnel {
namespace {

using testing::Cli;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::TestInstance;

constexpr const char* demoTarget = "/_quarnel/api/v1/sites/demo";

/// The lines of `text`.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TraceOptions, ReadsTheCommaList) {
  const struct {
    const char* setting;
    bool api;
    bool headers;
  } cases[] = {
      {"", false, false},        {"api", true, false},  {"api,headers", true, true},   {" headers , api ", true, true},
      {"headers", false, false}, {"API", false, false}, {"apis,header", false, false}, {"http,api", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const TraceOptions options = traceOptions(c.setting);
    EXPECT_EQ(options.api, c.api);
    EXPECT_EQ(options.headers, c.headers);
  }
}

TEST(TraceRedaction, URLs) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://gw.test/_quarnel/api/v1/sites", "https://gw.test/_quarnel/api/v1/sites"},
      {"https://p.test/_quarnel/share?t=abc.def&sig=x%2Fy", "https://p.test/_quarnel/share?t=abc.def&sig=[redacted]"},
      {"https://p.test/s?Signature=a&b=1#sig=frag", "https://p.test/s?Signature=[redacted]&b=1#sig=[redacted]"},
      {"/path?token=t&tokens=u&access_token=v", "/path?token=[redacted]&tokens=u&access_token=[redacted]"},
      {"https://p.test/s?sig&q=sig%3Dx", "https://p.test/s?sig&q=sig%3Dx"},
      {"https://admin:hunter2@gw.test:8443/x?sig=1", "https://admin:[redacted]@gw.test:8443/x?sig=[redacted]"},
      {"https://admin@gw.test/", "https://admin@gw.test/"},
      {"https://gw.test/a@b:c", "https://gw.test/a@b:c"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(redactURL(url), expected);
  }
}

TEST(TraceRedaction, HeaderAndRequestLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"Authorization: Bearer s3cret", "Authorization: [redacted]"},
      {"authorization:Bearer s3cret", "authorization: [redacted]"},
      {"Proxy-Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: [redacted]"},
      {"Cookie: quarnel_gate=abc; theme=dark", "Cookie: [redacted]"},
      {"Set-Cookie: quarnel_gate=abc; Path=/; HttpOnly", "Set-Cookie: [redacted]"},
      {"Location: https://p.test/s?t=1&sig=abc", "Location: https://p.test/s?t=1&sig=[redacted]"},
      {"content-location: /s?token=abc", "content-location: /s?token=[redacted]"},
      {"Location: /x#/share?sig=S6X", "Location: /x#/share?sig=[redacted]"},
      {"Location: u:LOCPW@gw.test/x", "Location: u:[redacted]@gw.test/x"},
      {"Referer: //u:LOCPW@gw.test/x", "Referer: //u:[redacted]@gw.test/x"},
      {"GET /_quarnel/share?t=1&sig=abc HTTP/1.1", "GET /_quarnel/share?t=1&sig=[redacted] HTTP/1.1"},
      {"Content-Type: application/json", "Content-Type: application/json"},
      {"X-Note: sig=abc", "X-Note: sig=abc"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(redactHeader(line), expected);
  }
}

class TraceLines : public ::testing::Test {
 protected:
  TestInstance ti;
  Cli cli;
  std::string api = ti.url() + "/_quarnel/api/v1";

  testing::RunResult run(const std::string& debug, std::vector<std::string> args) {
    cli.env["QUARNEL_DEBUG"] = debug;
    args.insert(args.begin(), {"--url", ti.url(), "--token", "TOKEN-SECRET"});
    return cli.run(args);
  }
};

TEST_F(TraceLines, OneLinePerRequestAndNothingElseChanges) {
  ti.on("GET", demoTarget, Reply::json(R"({"slug":"demo","displayName":"BODY-MARK"})"));
  ti.on("PUT", demoTarget, Reply::json(R"({"slug":"demo"})"));
  const auto quiet = run("", {"site", "set", "demo", "enabled=false"});
  const auto traced = run("api", {"site", "set", "demo", "enabled=false"});

  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(traced.code, quiet.code);
  EXPECT_EQ(traced.out, quiet.out);
  const std::vector<std::string> lines = linesOf(traced.err);
  ASSERT_EQ(lines.size(), ti.requests().size() / 2) << traced.err;
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("quarnel: api GET " + api + "/sites/demo 200 41B [0-9]+ms new"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("quarnel: api PUT " + api + "/sites/demo 200 15B [0-9]+ms reused"));
}

TEST_F(TraceLines, NothingForOtherSettings) {
  ti.on("GET", demoTarget, Reply::json(R"({"slug":"demo"})"));
  for (const char* setting : {"", "headers", "http"}) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(run(setting, {"site", "get", "demo"}).err, "");
  }
}

TEST_F(TraceLines, HeadersWithEverySecretRedacted) {
  ti.on("GET", demoTarget,
        Reply::redirect(std::string(demoTarget) + "?t=1&sig=SIG-SECRET")
            .withHeader("Set-Cookie", "quarnel_gate=COOKIE-SECRET; Path=/; HttpOnly"));
  ti.on("GET", std::string(demoTarget) + "?t=1&sig=SIG-SECRET",
        Reply::json(R"({"slug":"demo","displayName":"BODY-MARK"})"));

  const auto r = run("api,headers", {"site", "get", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* secret : {"TOKEN-SECRET", "SIG-SECRET", "COOKIE-SECRET", "BODY-MARK"}) {
    EXPECT_THAT(r.err, Not(HasSubstr(secret)));
  }
  const std::vector<std::string> lines = linesOf(r.err);
  const auto has = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(has("quarnel: api > GET /_quarnel/api/v1/sites/demo HTTP/1.1"), 1);
  EXPECT_EQ(has("quarnel: api > GET /_quarnel/api/v1/sites/demo?t=1&sig=[redacted] HTTP/1.1"), 1);
  EXPECT_EQ(has("quarnel: api > Authorization: [redacted]"), 2);
  EXPECT_EQ(has("quarnel: api > User-Agent: quarnel-cli/0.1.10"), 2);
  EXPECT_EQ(has("quarnel: api < Location: /_quarnel/api/v1/sites/demo?t=1&sig=[redacted]"), 1);
  EXPECT_EQ(has("quarnel: api < Set-Cookie: [redacted]"), 1);
  EXPECT_EQ(has("quarnel: api < Content-Type: application/json"), 1);
  std::vector<std::string> summaries;
  for (const std::string& line : lines) {
    if (!line.starts_with("quarnel: api > ") && !line.starts_with("quarnel: api < ")) summaries.push_back(line);
  }
  ASSERT_EQ(summaries.size(), 2u) << r.err;
  EXPECT_THAT(summaries[0], ::testing::MatchesRegex("quarnel: api GET " + api + "/sites/demo 302 0B [0-9]+ms new"));
  EXPECT_THAT(summaries[1], ::testing::MatchesRegex("quarnel: api GET " + api +
                                                    "/sites/demo\\?t=1&sig=\\[redacted\\] 200 41B [0-9]+ms reused"));
}

// Header values are the answerer's text: window titles, clipboard writes and cursor moves in them
// reach the terminal as U+FFFD.
TEST_F(TraceLines, HeaderValuesCannotDriveTheTerminal) {
  ti.on("GET", demoTarget,
        Reply::json(R"({"slug":"demo"})")
            .withHeader("X-Title",
                        "\x1b]0;pwned\x07 \x1b]52;c;cHduZWQ=\x07\x1b[2J\xc2\x9b"
                        "31m\x7f\xe2\x80\xae"));

  const auto r = run("api,headers", {"site", "get", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::string> lines = linesOf(r.err);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "quarnel: api < X-Title: " + fffd + "]0;pwned" + fffd + " " + fffd + "]52;c;cHduZWQ=" + fffd +
                           fffd + "[2J" + fffd + "31m" + fffd + fffd),
            1)
      << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST_F(TraceLines, SecretsAreFoundByMeaningNotBySpelling) {
  const char* spellings[] = {"?%73ig=SECRET-1",       "?a=1;sig=SECRET-1",         "?x=1#sig=SECRET-1",
                             "?%53IGNATURE=SECRET-1", "?a=1&%74oken=SECRET-1;b=2", "#access%5Ftoken=SECRET-1"};
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    const std::string moved = std::string(demoTarget) + "/moved" + spelling;
    ti.on("GET", demoTarget, Reply::redirect(moved));
    ti.on("GET", moved.substr(0, moved.find('#')), Reply::json(R"({"slug":"demo"})"));
    const auto r = run("api,headers", {"site", "get", "demo"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("SECRET-1")));
    EXPECT_THAT(r.err, HasSubstr("=[redacted]"));
  }
}

TEST_F(TraceLines, TheShareLinkInTheAnswerBodyIsNeverTraced) {
  ti.on("POST", std::string(demoTarget) + "/links",
        Reply::json(R"({"link":{"id":"k7"},"url":"https://p.test/_quarnel/share?t=abc&sig=SIG-SECRET"})", 201));

  const auto r = run("api,headers", {"link", "create", "demo"});

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("sig=SIG-SECRET"));
  EXPECT_THAT(r.err, Not(HasSubstr("SIG-SECRET")));
  EXPECT_THAT(r.err, Not(HasSubstr("TOKEN-SECRET")));
  EXPECT_THAT(r.err, HasSubstr("quarnel: api POST " + api + "/sites/demo/links 201 "));
}

TEST_F(TraceLines, ARequestWithoutAnswer) {
  cli.env["QUARNEL_DEBUG"] = "api";
  const auto r = cli.run({"--url", "http://127.0.0.1:1", "site", "list"});

  EXPECT_EQ(r.code, 2);
  const std::vector<std::string> lines = linesOf(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex("quarnel: api GET http://127.0.0.1:1/_quarnel/api/v1/sites no answer [0-9]+ms"));
  EXPECT_THAT(lines[1], ::testing::StartsWith("quarnel: GET http://127.0.0.1:1/_quarnel/api/v1/sites: "));
  EXPECT_EQ(lines[2], "  base URL came from flag --url");
}

}  // namespace
}  // namespace quarnel
