/*
 * Drives Client over local connections to a fake instance and checks the addresses and headers it
 * sends, how it decodes answers, follows redirects, limits answer size and words its errors. Most
 * tests register replies on a TestInstance, build a Client from a Resolved and a Platform, make a
 * call, then compare the recorded requests or the text of the exception. Where the whole program
 * matters, as for the proxy and for very long error texts, the test runs a Cli instead. The last
 * tests check the escaping helpers without a connection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client.h"
#include "support/certs.h"
#include "support/cli.h"
#include "support/processes.h"
#include "support/test_instance.h"

namespace quarnel {
namespace {

using testing::freePort;
using testing::Reply;
using testing::TestInstance;

// Builds a Platform whose variable lookup answers from env alone, so lookups through it do not see
// the environment of the test process. The map is captured by value because the lookup outlives
// this call. An unset name gives an empty string, so unset and empty look the same to the caller.
Platform platformWith(std::map<std::string, std::string> env) {
  return {[env](const std::string& name) {
            const auto it = env.find(name);
            return it == env.end() ? std::string() : it->second;
          },
          systemNow,
          {}};
}

// Gives settings as if they came from flags. An empty token makes an anonymous client, and its
// source then reads "none". The source texts matter because error messages quote them. MaxAnswer
// is not listed and keeps its default.
Resolved resolvedFor(const std::string& url, const std::string& token = "tok") {
  return {url, token, "/_quarnel", "flag --url", token.empty() ? "none" : "flag --token", ""};
}

// Runs f and returns the text of what it throws, or "(no error)" when it returns normally. With
// that marker an EXPECT_EQ can check for success too, and it shows the real message when a call
// fails unexpectedly.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Every test gets its own instance, so the request and connection counts start from zero, and a
// platform with no variables set.
class ClientTest : public ::testing::Test {
 protected:
  TestInstance ti;
  Platform platform = platformWith({});
};

// The URL ends in two slashes, while the prefix "_p/" has none in front and one behind. Both the
// surplus and the lack must come out as single slashes, in the address that api builds and in the
// target that arrives.
TEST_F(ClientTest, JoinsBasePrefixAndPathWithOneSlashAtEachSeam) {
  Globals g;
  g.setURL = g.setPrefix = true;
  g.url = ti.url() + "//";
  g.prefix = "_p/";
  ti.on("GET", "/_p/api/v1/sites", Reply::json("[]"));
  // The config path names a file that does not exist, so no saved context of the user running the
  // tests can take part in the result.
  Client client(resolve(g, platformWith({{"QUARNEL_CONFIG", "/nonexistent/config.json"}})), false, platform);
  EXPECT_EQ(client.api("/sites"), ti.url() + "/_p/api/v1/sites");
  client.get("/sites");
  ASSERT_EQ(ti.requests().size(), 1u);
  EXPECT_EQ(ti.requests()[0].target, "/_p/api/v1/sites");
}

// The requests are checked by index below, so the order of the calls matters: GET with a token,
// PUT with a token, GET without one.
TEST_F(ClientTest, HeadersOfEveryRequest) {
  ti.on("GET", "/_quarnel/api/v1/sites", Reply::json("[]"));
  ti.on("PUT", "/_quarnel/api/v1/sites/a", Reply::json("{}"));
  Client withToken(resolvedFor(ti.url()), false, platform);
  withToken.get("/sites");
  // The members are given as b, then a, to show that the body keeps the order of insertion and is
  // not sorted by name.
  withToken.send("PUT", "/sites/a", OrderedJson{{"b", 1}, {"a", "x"}});
  Client anonymous(resolvedFor(ti.url(), ""), false, platform);
  anonymous.get("/sites");

  const auto requests = ti.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "quarnel-cli/0.1.10");
  }
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  // Comparing with nullopt asks for the header to be absent, which an empty value would not
  // satisfy.
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, R"({"b":1,"a":"x"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].header("Authorization"), std::nullopt);
}

// The smallest record that getJSON and decode can fill. The shape is a static local, built on
// first use, so the returned reference stays valid.
struct Named {
  std::string Name;
  static const RecordShape<Named>& shape() {
    static const auto s = RecordShape<Named>().field("name", &Named::Name);
    return s;
  }
};

TEST_F(ClientTest, EmptyAnswersAndAnswersOfTheWrongShape) {
  ti.on("DELETE", "/_quarnel/api/v1/x", Reply{204, "", {}, ""});
  ti.on("GET", "/_quarnel/api/v1/x", Reply{204, "", {}, ""});
  ti.on("GET", "/_quarnel/api/v1/html", Reply::html("<html>"));
  ti.on("GET", "/_quarnel/api/v1/case", Reply::json(R"({"NAME":"folded","extra":[1]})"));
  Client client(resolvedFor(ti.url()), false, platform);

  EXPECT_EQ(client.send("DELETE", "/x"), "");
  // A 204 answer has no body to decode, so getJSON returns the empty text and leaves the record
  // alone. The preset value shows that nothing was written to it.
  Named untouched{"kept"};
  EXPECT_EQ(client.getJSON("/x", untouched), "");
  EXPECT_EQ(untouched.Name, "kept");

  Named named;
  // The answer spells the member "NAME" and carries one the shape does not know: names match in
  // any letter case, and unknown members are skipped.
  client.getJSON("/case", named);
  EXPECT_EQ(named.Name, "folded");

  EXPECT_THAT(messageOf([&] { client.getJSON("/html", named); }),
              ::testing::StartsWith("GET " + ti.url() +
                                    "/_quarnel/api/v1/html answered something that is not the "
                                    "documented shape: "));
  // Called directly, decode has no request to name and speaks of "the instance" instead. Empty
  // text is an error here, unlike the empty 204 answer that getJSON accepts above.
  EXPECT_THAT(messageOf([] { decode<Named>(""); }),
              ::testing::StartsWith("the instance answered something that is not the documented shape: "));
  // A value of the wrong type is reported with the name of its member in front of the reason.
  EXPECT_THAT(messageOf([] { decode<Named>(R"({"name": 5})"); }),
              ::testing::StartsWith("the instance answered something that is not the documented shape: name: "));
}

TEST_F(ClientTest, UnreachableInstanceNamesWhereTheURLCameFrom) {
  // Nothing is started on this port, so the request should fail while connecting, before there is
  // any HTTP status to word.
  const std::string base = "http://127.0.0.1:" + std::to_string(freePort());
  for (const std::string source : {"flag --url", "env QUARNEL_URL", "context \"prod\" in /c.json"}) {
    Resolved r = resolvedFor(base);
    r.URLSource = source;
    Client client(r, false, platform);
    const std::string message = messageOf([&] { client.get("/sites"); });
    EXPECT_THAT(message, ::testing::StartsWith("GET " + base + "/_quarnel/api/v1/sites: "));
    // Between start and end stands the transport's own wording, which can differ between systems,
    // so it is not compared.
    EXPECT_THAT(message, ::testing::EndsWith("\n  base URL came from " + source));
  }
}

TEST_F(ClientTest, RedirectsKeepTheTokenOnlyForTheSameHost) {
  TestInstance other;
  ti.on("GET", "/_quarnel/api/v1/here", Reply::redirect("/_quarnel/api/v1/there", 301));
  ti.on("GET", "/_quarnel/api/v1/there", Reply::json("[]"));
  // This redirect leaves for another instance, with another port and the host spelled "localhost",
  // whereas /here redirects to a bare path on the same one.
  ti.on("GET", "/_quarnel/api/v1/away", Reply::redirect(other.url("localhost") + "/landing", 307));
  other.on("GET", "/landing", Reply::json("[]"));
  Client client(resolvedFor(ti.url()), false, platform);

  client.get("/here");
  client.get("/away");
  // The three are /here, /there, reached by the redirect, and /away. The landing page is counted
  // by the other instance.
  ASSERT_EQ(ti.requests().size(), 3u);
  EXPECT_EQ(ti.requests()[1].target, "/_quarnel/api/v1/there");
  EXPECT_EQ(ti.requests()[1].header("Authorization"), "Bearer tok");
  ASSERT_EQ(other.requests().size(), 1u);
  // Only the credential is dropped on the way to another host; the User-Agent still goes along.
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(other.requests()[0].header("User-Agent"), "quarnel-cli/0.1.10");
}

// A token given for https never travels over plain http, not even to the same host and port: the
// plain request, which a proxy carries here, arrives without it.
TEST(ClientCredentials, AreNotSentInClearAfterARedirectToHttpOnTheSameHostAndPort) {
  TestInstance secure{testing::TlsOptions{}};
  TestInstance proxy;
  testing::Cli cli;
  cli.env["SSL_CERT_FILE"] = testing::caFile();
  // By convention this variable applies to plain http alone, so the first request goes straight to
  // the TLS instance and just the redirected one passes through the proxy.
  cli.env["http_proxy"] = proxy.url();
  const std::string sites = "/_quarnel/api/v1/sites";
  // The redirect target keeps address and port and changes nothing but the scheme, so a comparison
  // of host and port alone would find no difference.
  const std::string clear = "http://127.0.0.1:" + std::to_string(secure.port()) + sites;
  secure.on("GET", sites, Reply::redirect(clear, 302));
  // A proxy is sent the absolute address as the request target, so the reply is registered under
  // the whole URL and not under the path.
  proxy.on("GET", clear, Reply::json("[]"));
  const testing::RunResult r = cli.run({"--url", secure.url(), "--token", "s3cret-token", "site", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0].header("Authorization"), "Bearer s3cret-token");
  const std::vector<testing::Recorded> carried = proxy.requests();
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(carried[0].header("Authorization"), std::nullopt);
  // Searches the values of all headers, so the token would also be noticed under a name other than
  // Authorization.
  for (const auto& [name, value] : carried[0].headers) EXPECT_EQ(value.find("s3cret"), std::string::npos);
}

TEST_F(ClientTest, TooManyRedirectsIsATransportError) {
  ti.on("GET", "/_quarnel/api/v1/loop", Reply::redirect("/_quarnel/api/v1/loop"));
  Client client(resolvedFor(ti.url()), false, platform);
  EXPECT_THAT(messageOf([&] { client.get("/loop"); }), ::testing::HasSubstr("stopped after 10 redirects"));
  // The address redirects to itself: one first request and ten followed redirects make 11, and the
  // redirect in the eleventh answer is no longer followed.
  EXPECT_EQ(ti.requests().size(), 11u);
}

TEST_F(ClientTest, AnAnswerOfEightMebibytesIsReadAndOneByteMoreIsRefusedAsTooLarge) {
  // 8 << 20 is 8,388,608 bytes. An answer of exactly this size is still read in full; the limit is
  // passed at one byte more.
  constexpr size_t limit = 8 << 20;
  ti.on("GET", "/_quarnel/api/v1/whole", Reply::text(std::string(limit, 'x')));
  ti.on("GET", "/_quarnel/api/v1/big", Reply::text(std::string(limit + 1, 'x')));
  ti.on("GET", "/_quarnel/api/v1/sites/a/audit?limit=90000", Reply::text(std::string(limit + 4096, 'x')));
  Client client(resolvedFor(ti.url()), false, platform);
  EXPECT_EQ(client.get("/whole").size(), limit);
  EXPECT_EQ(messageOf([&] { client.get("/big"); }),
            "GET " + ti.url() +
                "/_quarnel/api/v1/big: the answer is larger than 8 MiB, the most quarnel reads; it was "
                "not used, as a part of it would pass for the whole; set QUARNEL_MAX_ANSWER=32MiB to read it");
  // For the audit list the message suggests a smaller --limit first, since the caller can ask for
  // less there. Other paths explain instead why the part already read was not used.
  EXPECT_EQ(messageOf([&] { client.get("/sites/a/audit?limit=90000"); }),
            "GET " + ti.url() +
                "/_quarnel/api/v1/sites/a/audit?limit=90000: the answer is larger than 8 MiB, the "
                "most quarnel reads; ask for fewer entries with a smaller --limit, or set QUARNEL_MAX_ANSWER=32MiB "
                "to read it");
}

// With the limit raised to 12 MiB, the answer of 8 MiB and one byte passes, and one of 12 MiB and
// one byte fails. The suggested setting grows with the limit to four times its value: 48MiB here,
// 32MiB for the default of 8.
TEST_F(ClientTest, TheAnswerLimitIsTheResolvedOne) {
  ti.on("GET", "/_quarnel/api/v1/big", Reply::text(std::string((size_t{8} << 20) + 1, 'x')));
  ti.on("GET", "/_quarnel/api/v1/bigger", Reply::text(std::string((size_t{12} << 20) + 1, 'x')));
  Resolved r = resolvedFor(ti.url());
  r.MaxAnswer = size_t{12} << 20;
  Client client(r, false, platform);
  EXPECT_EQ(client.get("/big").size(), (size_t{8} << 20) + 1);
  EXPECT_EQ(messageOf([&] { client.get("/bigger"); }),
            "GET " + ti.url() +
                "/_quarnel/api/v1/bigger: the answer is larger than 12 MiB, the most quarnel reads; it was "
                "not used, as a part of it would pass for the whole; set QUARNEL_MAX_ANSWER=48MiB to read it");
}

// Three calls on one Client must arrive over a single connection, also across different methods
// and an answer without a body. A client that connected anew for each call would count 3.
TEST_F(ClientTest, RequestsOfOneRunShareOneConnection) {
  for (const std::string path : {"/a", "/b"}) ti.on("GET", "/_quarnel/api/v1" + path, Reply::json("[]"));
  ti.on("DELETE", "/_quarnel/api/v1/c", Reply{204, "", {}, ""});
  Client client(resolvedFor(ti.url()), false, platform);
  client.get("/a");
  client.get("/b");
  client.send("DELETE", "/c");
  EXPECT_EQ(ti.requests().size(), 3u);
  EXPECT_EQ(ti.connections(), 1u);
}

TEST(ClientTLS, TrustsSSLCertFileAndSkipsVerificationWhenInsecure) {
  TestInstance tls(testing::TlsOptions{});
  tls.on("GET", "/_quarnel/api/v1/sites", Reply::json("[]"));
  const Resolved r = resolvedFor(tls.url("localhost"));
  // The variable reaches the client through the Platform's lookup; the environment of the test
  // process is not changed.
  Client trusting(r, false, platformWith({{"SSL_CERT_FILE", testing::caFile()}}));
  EXPECT_EQ(messageOf([&] { trusting.get("/sites"); }), "(no error)");

  // With no CA file named, the test certificate has no trusted issuer and the handshake fails.
  // That is reported like an unreachable instance, with the source of the base URL at the end.
  Client strict(r, false, platformWith({}));
  EXPECT_THAT(messageOf([&] { strict.get("/sites"); }), ::testing::HasSubstr("\n  base URL came from flag --url"));

  // The second argument turns verification off, so the call succeeds with the same empty
  // environment that failed just above.
  Client insecure(r, true, platformWith({}));
  EXPECT_EQ(messageOf([&] { insecure.get("/sites"); }), "(no error)");
}

// One error answer and the exact text it must lead to. The token source is quoted for 401 and 403
// only; the other rows pass "x", and as the whole message is compared, it would show if it slipped
// in.
struct StatusCase {
  int status;
  std::string body;
  std::string tokenSource;
  std::string message;  // without the request line
};

// The status picks the wording. A 400 lists problems by field, sorted, and without an "errors"
// member takes the field name from the text: "need hosts" gives hosts. A 404 ignores the body. A
// 409 needs both host and slug for its conflict text and otherwise falls back to the plain
// explanation. A status without a known name, such as 599, is just called "error".
TEST_F(ClientTest, ErrorAnswersAreWordedByStatus) {
  const std::string auth =
      "  the admin API accepts QUARNEL_ADMIN_TOKEN or a Keycloak client-credentials token;\n"
      "  check which one this instance was started with (docs/api.md § Authentication)";
  // Quoted text is kept on one line: a CRLF pair, a newline or a tab each become one space, so
  // "two\n\tthree" gets two spaces, and blanks at the end are dropped. Other control characters,
  // such as ESC, become U+FFFD. An explanation that is not a string, like {"error": 5}, is of no
  // use, so the raw body is quoted.
  const std::vector<StatusCase> cases = {
      {400, R"({"error":"invalid site","errors":{"upstream.port":["too big","not a number"],"hosts":["empty"]}})", "x",
       "400 bad request — the instance rejected the record: invalid site\n  field: hosts: empty\n"
       "  field: upstream.port: too big; not a number"},
      {400, R"({"error":"upstream.host is required"})", "x",
       "400 bad request — the instance rejected the record: upstream.host is required\n  field: upstream.host"},
      {400, R"({"detail":"need hosts"})", "x",
       "400 bad request — the instance rejected the record: need hosts\n  field: hosts"},
      {400, "", "x", "400 bad request — the instance rejected the record: the instance sent no explanation"},
      {400, R"({"error": 5})", "x", "400 bad request — the instance rejected the record: {\"error\": 5}"},
      {401, R"({"error":"nope"})", "none",
       "401 unauthorized — the instance rejected the admin credential\n  credential source: none\n" + auth},
      {403, "", "env QUARNEL_ADMIN_TOKEN",
       "403 forbidden — the instance rejected the admin credential\n  credential source: env QUARNEL_ADMIN_TOKEN\n" +
           auth},
      {404, R"({"error":"secret detail"})", "x",
       "404 not found — no such site, PIN, share link or ticket on this instance"},
      {409, R"({"error":"taken","host":"a.test","slug":"other"})", "x",
       "409 conflict — host \"a.test\" is already served by site \"other\"\n"
       "  a hostname can only belong to one site; fix the typo, or remove it from that site first"},
      {409, R"({"title":"taken","host":"a.test"})", "x", "409 conflict — taken"},
      {429, "slow down", "x", "429 too many requests — the instance is rate limiting this client"},
      {500, "line one\r\nline two\n\tthree\n", "x", "500 internal server error — line one line two  three"},
      {502, "[1,2]", "x", "502 bad gateway — [1,2]"},
      // A number beyond a double in a member the wording does not read spoils nothing.
      {503, R"({"error":"busy","retry":1e400})", "x", "503 service unavailable — busy"},
      {500, R"({"detail":"x\u001b[2J\ny"})", "x", "500 internal server error — x\xEF\xBF\xBD[2J y"},
      {400, R"({"error":"bad","errors":{"a\tb\u0007":["one\ntwo"]}})", "x",
       "400 bad request — the instance rejected the record: bad\n  field: a b\xEF\xBF\xBD: one two"},
      {599, R"({"error":"odd"})", "x", "599 error — odd"},
      // Member names in any letter case.
      {500, R"({"Error": "boom"})", "x", "500 internal server error — boom"},
      {400, R"({"Title":"invalid","Errors":{"hosts":["empty"]}})", "x",
       "400 bad request — the instance rejected the record: invalid\n  field: hosts: empty"},
      {409, R"({"error":"taken","HOST":"a.test","Slug":"other"})", "x",
       "409 conflict — host \"a.test\" is already served by site \"other\"\n"
       "  a hostname can only belong to one site; fix the typo, or remove it from that site first"},
      // "error" before "detail" before "title", whatever their order in the text.
      {500, R"({"title":"t","detail":"d","error":"e"})", "x", "500 internal server error — e"},
      {500, R"({"title":"t","detail":"d"})", "x", "500 internal server error — d"},
      // A field without problems keeps its ": "; lines sort by their whole text, so "." before ":".
      {400, R"({"error":"bad","errors":{"hosts":["no"],"hosts.0":["empty"],"a":[]}})", "x",
       "400 bad request — the instance rejected the record: bad\n  field: a: \n  field: hosts.0: empty\n"
       "  field: hosts: no"},
      // Text that the decoding layer refuses is not JSON here either.
      {500, std::string(R"({"error":"boom"})") + '\0' + "{junk", "x",
       "500 internal server error — {\"error\":\"boom\"}\xEF\xBF\xBD{junk"},
      // Nested past the limit: not quoted at all.
      {500, "{\"error\":\"boom\",\"x\":" + std::string(300, '[') + std::string(300, ']') + "}", "x",
       "500 internal server error — the instance's explanation is beyond what quarnel reads"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.status);
    // Each round registers the same target again and relies on the newest reply being the one
    // served.
    ti.on("GET", "/_quarnel/api/v1/e", Reply::json(c.body, c.status));
    Resolved r = resolvedFor(ti.url());
    r.TokenSource = c.tokenSource;
    Client client(r, false, platform);
    try {
      client.get("/e");
      // Without this a call that returns normally would pass unnoticed, as the checks stand in the
      // catch block. An exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const APIError& e) {
      EXPECT_EQ(e.Status, c.status);
      // Body holds the answer exactly as it came, control characters included; only the message
      // carries the cleaned text.
      EXPECT_EQ(e.Body, c.body);
      EXPECT_EQ(std::string(e.what()), c.message + "\n  GET " + ti.url() + "/_quarnel/api/v1/e");
    }
  }
}

TEST_F(ClientTest, HTMLErrorPagesAreExplainedByTheirTitleOrText) {
  const std::string suffix = " (an HTML page — probably from a proxy or server in front of the instance)";
  struct Case {
    long status;
    std::string page;
    std::string message;  // without the request line
  };
  // The title is used unless it is blank, as in the row with "fallback text"; then the text of the
  // page is, without style and script contents and with runs of whitespace made one space.
  // Entities such as &amp; stay as written. Page text is cut to 200 characters, so 300 letters
  // leave 199 and an ellipsis. A page with no text at all gets the usual wording for no
  // explanation, without the HTML suffix.
  const std::vector<Case> cases = {
      {502,
       "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n"
       "<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n",
       "502 bad gateway — 502 Bad Gateway" + suffix},
      {407,
       "<!DOCTYPE html><HTML><HEAD><STYLE type=\"text/css\">body { color: red }</STYLE></HEAD>"
       "<BODY><h1>Cache   Access\n Denied</h1><script>var x = 1 < 2;</script><p>Sorry, you are not currently "
       "allowed</p></BODY></HTML>",
       "407 proxy authentication required — Cache Access Denied Sorry, you are not currently allowed" + suffix},
      {500, "<title>  </title><p>fallback text</p>", "500 internal server error — fallback text" + suffix},
      {503, "<p>" + std::string(300, 'a') + "</p>",
       "503 service unavailable — " + std::string(199, 'a') + "\xE2\x80\xA6" + suffix},
      {400, "<html><title>Bad &amp; wrong</title></html>",
       "400 bad request — the instance rejected the record: Bad &amp; wrong" + suffix},
      {500, "<html></html>", "500 internal server error — the instance sent no explanation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ti.on("GET", "/_quarnel/api/v1/e", Reply::html(c.page, static_cast<int>(c.status)));
    Client client(resolvedFor(ti.url()), false, platform);
    EXPECT_EQ(messageOf([&] { client.get("/e"); }), c.message + "\n  GET " + ti.url() + "/_quarnel/api/v1/e");
  }
  // The same page sent as plain text keeps the raw wording.
  ti.on("GET", "/_quarnel/api/v1/e", Reply::text("<title>x</title>", 502));
  Client client(resolvedFor(ti.url()), false, platform);
  EXPECT_EQ(messageOf([&] { client.get("/e"); }),
            "502 bad gateway — <title>x</title>\n  GET " + ti.url() + "/_quarnel/api/v1/e");
}

// An error answer is the instance's text, or a front's: whatever its size, spelling or media type, the
// one error line quotes at most 1,000 characters of it, and none of a body nested past the limit.
TEST(ClientErrorAnswers, QuoteAtMostAThousandCharactersOfTheInstancesText) {
  TestInstance ti;
  testing::Cli cli;
  const std::string target = "/_quarnel/api/v1/sites/demo";
  // 5 << 20 is 5,242,880 bytes, below the default answer limit of 8 MiB. The body is therefore
  // read in full, and what shortens the message is the quoting alone.
  const std::string huge(5 << 20, 'x');
  const std::string thousand(1000, 'x');
  std::string accented;
  // Each é takes two bytes in UTF-8, so this is 1,500 characters in 3,000 bytes. A cut after 1,000
  // characters falls at byte 2,000, which is what the expected text below uses; a cut by bytes
  // would keep only 500.
  for (int i = 0; i < 1500; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string what;
    Reply reply;
    std::string first;  // the first line of the message, after "quarnel: "
  };
  // A field line counts its label towards the 1,000 characters: "hosts: " takes 7 and leaves 993,
  // hence substr(7). In a conflict the host is cut on its own, so the slug and the advice after it
  // still appear in full.
  const std::vector<Case> cases = {
      {"a 5 MB error member", Reply::json(R"({"error":")" + huge + R"("})", 500),
       "500 internal server error — " + thousand + "…"},
      {"5 MB of plain text", Reply::text(huge, 503), "503 service unavailable — " + thousand + "…"},
      {"characters, not bytes", Reply::json(R"({"detail":")" + accented + R"("})", 500),
       "500 internal server error — " + accented.substr(0, 2000) + "…"},
      {"a field's problems", Reply::json(R"({"error":"bad","errors":{"hosts":[")" + huge + R"("]}})", 400),
       "400 bad request — the instance rejected the record: bad\n  field: hosts: " + thousand.substr(7) + "…"},
      {"a conflict's host", Reply::json(R"({"host":")" + huge + R"(","slug":"other"})", 409),
       "409 conflict — host \"" + thousand +
           "…\" is already served by site \"other\"\n  a hostname can only "
           "belong to one site; fix the typo, or remove it from that site first"},
      {"nested past the limit", Reply::json(std::string(300, '[') + std::string(300, ']'), 500),
       "500 internal server error — the instance's explanation is beyond what quarnel reads"},
      // Media types are compared regardless of case.
      {"an HTML page in capitals",
       Reply{.status = 502,
             .body = "<html><title>Bad gateway</title><p>x</p></html>",
             .headers = {},
             .contentType = "Text/HTML; charset=UTF-8"},
       "502 bad gateway — Bad gateway (an HTML page — probably from a proxy or server in front of the instance)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ti.on("GET", target, c.reply);
    const testing::RunResult r = cli.run({"--url", ti.url(), "--token", "tok", "site", "get", "demo"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // The whole error output is compared, not just its beginning, so no further part of a huge
    // body can follow the cut text.
    EXPECT_EQ(r.err, "quarnel: " + c.first + "\n  GET " + ti.url() + target + "\n");
  }
}

// The value must stay one segment: a raw "/" would split it in two, and "?" or "#" would end the
// path. Other text is escaped by its UTF-8 bytes, so ü becomes %C3%BC. Three dots have no special
// meaning in a path and pass unchanged.
TEST(ClientPathSegment, EscapesOneSegmentAndRefusesDotSegments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"demo", "demo"},
      {"a;b", "a%3Bb"},
      {"ü", "%C3%BC"},
      {"a/b", "a%2Fb"},
      {"a b?#%", "a%20b%3F%23%25"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {"...", "..."},
      {"a,b", "a%2Cb"},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(pathSegment(raw, "PIN code"), escaped);
  // An empty segment or a dot segment would address a different path once the URL is normalized,
  // and escaping does not help, as %2E means the same as a dot. These are refused as usage errors,
  // worded with the second argument.
  for (const std::string dots : {"", ".", ".."}) {
    try {
      pathSegment(dots, "PIN code");
      ADD_FAILURE() << dots;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + dots + "\" is not a PIN code");
    }
  }
}

// Unlike a path segment, a query writes a space as "+" and not as %20. Sorting by key gives from,
// limit, q, to, so the result does not depend on the order in which the parameters are listed.
TEST(ClientQuery, FormEncodingSortsKeysAndWritesSpacesAsPlus) {
  EXPECT_EQ(queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(formEncode({{"to", "2026-01-02"}, {"q", "a b"}, {"limit", "50"}, {"from", "x"}}),
            "from=x&limit=50&q=a+b&to=2026-01-02");
}

}  // namespace
}  // namespace quarnel
