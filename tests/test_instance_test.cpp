/*
 * Exercises a scripted HTTP and HTTPS server through real httplib clients. Most tests follow one
 * path: script answers with on or onSequence, send requests, then compare what the client received
 * with what the instance recorded. An instance fails the running test on destruction if scripted
 * answers were not fetched, so a script left over on purpose has to be marked optional. The last
 * tests turn to TLS: which certificates a verifying client accepts, and what an issued leaf
 * certificate holds.
 */
#include "support/test_instance.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "support/failures.h"

namespace quarnel::testing {
namespace {

TEST(TestInstance, AnswersScriptedRequestAndRecordsItAsSent) {
  // Holds an encoded slash, a dot segment, a plus and encoded UTF-8, so decoding, path folding or
  // re-encoding anywhere on the way would change the string and break the match below.
  const std::string target = "/api/v1/sites/a%2Fb/../x%3B/%C3%BC?q=a+b&r=%26";
  TestInstance instance;
  instance.on("POST", target, Reply::json(R"({"ok":true})", 201).withHeader("X-Trace", "7"));
  httplib::Client client(instance.url());
  // Keeps the client from encoding the target itself, so that the bytes written above are the
  // bytes sent.
  client.set_url_encode(false);

  auto answer = client.Post(target, {{"Authorization", "Bearer t0k"}}, R"({"a":1})", "application/json");

  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(answer->get_header_value("X-Trace"), "7");
  auto requests = instance.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, target);
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  // Sent as "Authorization" and asked for in lower case: the lookup ignores case.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(requests[0].header("X-Absent"), std::nullopt);
  // cpp-httplib's server can add this name to a request's headers by itself. The client did not
  // send it, so the record must not show it.
  EXPECT_EQ(requests[0].header("REMOTE_ADDR"), std::nullopt);
}

TEST(TestInstance, UnscriptedRequestAnswers599AndIsRecorded) {
  TestInstance instance;
  instance.on("GET", "/sites/demo",
              Reply::json("{}").optional("scripted for another method only, so that the DELETE finds no script"));
  httplib::Client client(instance.url());

  auto answer = client.Delete("/sites/demo");

  // A missing script still yields a complete HTTP answer, so the client sees status 599 and no
  // transport error.
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 599);
  EXPECT_EQ(answer->body, "unscripted request");
  ASSERT_EQ(instance.requests().size(), 1u);
  EXPECT_EQ(instance.requests()[0].method, "DELETE");
}

TEST(TestInstance, SequenceAnswersInTurnAndLaterScriptReplaces) {
  TestInstance instance;
  // Two answers meet three requests below: once the sequence runs out its last answer repeats, so
  // the third request gets 500 "second" again.
  instance.onSequence("GET", "/s", {Reply::text("first"), Reply::text("second", 500)});
  instance.on("GET", "/r", Reply::json("old").optional("replaced before any request"));
  instance.on("GET", "/r", Reply::redirect("/_quarnel/gate?next=/sites"));
  httplib::Client client(instance.url());

  std::vector<std::pair<int, std::string>> answers;
  for (int i = 0; i < 3; ++i) {
    auto answer = client.Get("/s");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    answers.emplace_back(answer->status, answer->body);
  }
  // httplib does not follow redirects unless told to, so the 302 itself can be examined.
  auto redirected = client.Get("/r");

  const std::vector<std::pair<int, std::string>> expected = {{200, "first"}, {500, "second"}, {500, "second"}};
  EXPECT_EQ(answers, expected);
  ASSERT_TRUE(redirected) << httplib::to_string(redirected.error());
  EXPECT_EQ(redirected->status, 302);
  EXPECT_EQ(redirected->get_header_value("Location"), "/_quarnel/gate?next=/sites");
  EXPECT_FALSE(redirected->has_header("Content-Type"));
}

TEST(TestInstance, CountsConnectionsNotRequests) {
  TestInstance instance;
  instance.on("GET", "/a", Reply::json("{}"));
  httplib::Client first(instance.url());
  // Lets both of this client's requests share one connection; without it the count after them
  // would be 2.
  first.set_keep_alive(true);
  httplib::Client second(instance.url());

  ASSERT_TRUE(first.Get("/a"));
  ASSERT_TRUE(first.Get("/a"));
  EXPECT_EQ(instance.connections(), 1u);
  ASSERT_TRUE(second.Get("/a"));
  EXPECT_EQ(instance.connections(), 2u);
  auto requests = instance.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The remote port tells connections apart. The first client's connection stays open while the
  // second connects, so the two cannot have the same port.
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
  EXPECT_NE(requests[1].remotePort, requests[2].remotePort);
}

TEST(TestInstance, ServesBodiesBeyondEightMebibytes) {
  // 9 * 1024 * 1024 is 9,437,184 bytes, one mebibyte past the size in the test's name.
  const std::string big(size_t{9} * 1024 * 1024, 'x');
  TestInstance instance;
  instance.on("GET", "/big", Reply::text(big));
  httplib::Client client(instance.url());

  auto answer = client.Get("/big");

  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->body.size(), big.size());
}

TEST(TestInstance, DelayedReplyOutlastsShortClientTimeoutAndStopsPromptly) {
  // Held by pointer so that the test can destroy the instance at a chosen moment and time it.
  auto instance = std::make_unique<TestInstance>();
  instance->on("GET", "/slow", Reply::json("{}").delayed(60'000));
  instance->on("GET", "/fast", Reply::json("{}"));
  httplib::Client idle(instance->url());
  idle.set_keep_alive(true);
  // Leaves a kept-alive connection open, so that shutdown has to end an idle connection as well as
  // a delayed reply.
  ASSERT_TRUE(idle.Get("/fast"));
  httplib::Client impatient(instance->url());
  // The second argument is in microseconds: the client gives up after 0.2 seconds, long before the
  // 60-second delay ends.
  impatient.set_read_timeout(0, 200'000);

  auto answer = impatient.Get("/slow");

  EXPECT_EQ(answer.error(), httplib::Error::Read);
  // /slow is recorded although its answer never arrived. That also counts as fetched, so its
  // script needs no optional mark.
  EXPECT_EQ(instance->requests().size(), 2u);
  auto started = std::chrono::steady_clock::now();
  // Waiting out the delay would take close to a minute; the two-second bound shows that
  // destruction cuts it short.
  instance.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(TestInstance, FailsTheTestForEveryScriptedAnswerNoRequestFetched) {
  const std::string heading = "the test instance was scripted to answer requests that never came:";
  struct Case {
    const char* name;
    std::function<void(TestInstance&)> script;
    std::vector<std::string> requested;
    std::string unrequested;  // the list the failure gives, empty for none
  };
  const Case cases[] = {
      {"every answer fetched",
       [](TestInstance& i) {
         i.on("GET", "/a", Reply::json("{}"));
         // Three requests for two answers: repeating the last one is no failure.
         i.onSequence("GET", "/s", {Reply::json("1"), Reply::json("2")});
       },
       {"/a", "/s", "/s", "/s"},
       ""},
      {"never requested",
       [](TestInstance& i) {
         i.on("GET", "/a", Reply::json("{}"));
         i.on("GET", "/b", Reply::json("{}"));
         // GET /a and POST /a are separate scripts, so each is listed when only /b is requested.
         i.on("POST", "/a", Reply::json("{}"));
       },
       {"/b"},
       "\n  GET /a\n  POST /a"},
      {"a sequence fetched only in part",
       [](TestInstance& i) {
         i.onSequence("GET", "/s", {Reply::json("1"), Reply::json("2"), Reply::json("3")});
       },
       {"/s"},
       "\n  GET /s (answer 2 of 3)\n  GET /s (answer 3 of 3)"},
      {"replaced before any request",
       [](TestInstance& i) {
         i.on("GET", "/r", Reply::json("old"));
         // The new answer serves the request, yet the old one is still reported, since nothing
         // could fetch it any more.
         i.on("GET", "/r", Reply::json("new"));
       },
       {"/r"},
       "\n  GET /r (replaced before it was requested)"},
      {"optional answers",
       [](TestInstance& i) {
         i.on("GET", "/a", Reply::json("{}").optional("never asked"));
         // The mark belongs to a single answer: the first is fetched and only the second is
         // excused.
         i.onSequence("GET", "/s", {Reply::json("1"), Reply::json("2").optional("asked once only")});
       },
       {"/s"},
       ""},
      {"allowed after scripting",
       [](TestInstance& i) {
         i.onSequence("GET", "/s", {Reply::json("1"), Reply::json("2")});
         // Excuses only what was scripted before the call: both answers of /s are forgiven, /late
         // is not.
         i.allowUnrequested();
         i.on("GET", "/late", Reply::json("{}"));
       },
       {},
       "\n  GET /late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The instance lives inside the lambda so that its destructor reports while failures are still
    // being collected.
    const std::vector<std::string> failures = failuresOf([&] {
      TestInstance instance;
      c.script(instance);
      httplib::Client client(instance.url());
      for (const std::string& target : c.requested) ASSERT_TRUE(client.Get(target));
    });
    if (c.unrequested.empty()) {
      EXPECT_EQ(failures, std::vector<std::string>{});
    } else {
      // However many answers are left over, they arrive as one failure with a list.
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_TRUE(failures[0].starts_with("Failed\n" + heading + c.unrequested + "\n")) << failures[0];
    }
  }
}

// The answer to GET /healthz on `host` from an HTTPS client that trusts the test CA alone.
httplib::Result getOverTls(const TestInstance& instance, const std::string& host) {
  httplib::SSLClient client(host, instance.port());
  client.set_ca_cert_path(caFile());
  client.enable_server_certificate_verification(true);
  return client.Get("/healthz");
}

TEST(TestInstance, HttpsHandshakeFollowsTheCertificateOptions) {
  struct Case {
    const char* name;
    TlsOptions tls;
    std::string host;
    bool accepted;
  };
  // 86400 seconds is one day. The expired certificate ran from two days ago to one day ago and the
  // other starts tomorrow, so a slow run cannot tip either case.
  const Case cases[] = {
      {"default names, by host name", {}, "localhost", true},
      {"default names, by address", {}, "127.0.0.1", true},
      {"other names only",
       {.dnsNames = {"other.example"}, .ipAddresses = {}, .commonName = "other.example"},
       "localhost",
       false},
      {"expired", {.notBeforeOffsetSeconds = -2L * 86400, .notAfterOffsetSeconds = -86400}, "localhost", false},
      {"not yet valid", {.notBeforeOffsetSeconds = 86400, .notAfterOffsetSeconds = 2L * 86400}, "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestInstance instance(c.tls);
    const Reply healthy = Reply::json(R"({"status":"ok"})");
    // Optional only for refused handshakes; in the accepted cases a request that never arrives
    // still fails the test.
    instance.on("GET", "/healthz", c.accepted ? healthy : healthy.optional("a refused handshake sends nothing"));

    auto answer = getOverTls(instance, c.host);

    if (c.accepted) {
      ASSERT_TRUE(answer) << httplib::to_string(answer.error());
      EXPECT_EQ(answer->status, 200);
    } else {
      EXPECT_EQ(answer.error(), httplib::Error::SSLServerVerification);
    }
  }
}

// Returns null when the file cannot be opened or holds no readable certificate, so callers check
// before use.
X509Ptr readCaCertificate() {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(caFile().c_str(), "r"), fclose);
  if (!file) return nullptr;
  return X509Ptr(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

std::string commonNameOf(X509* certificate) {
  char name[256] = "";
  // A negative length means that the subject has no such entry, which keeps a missing name apart
  // from an empty one.
  int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
  return length < 0 ? "(absent)" : std::string(name, length);
}

TEST(TestInstanceCertificates, LeafCarriesCommonNameAndValidityAndIsSignedByTheCaFile) {
  struct Case {
    std::string commonName;
    long notAfterOffset;
    std::string expectedCommonName;
  };
  // The second case asks for an empty name, which leaves the entry out altogether, and for an end
  // of validity one minute in the past.
  const Case cases[] = {{"site.example", 20L * 86400, "site.example"}, {"", -60, "(absent)"}};
  X509Ptr ca = readCaCertificate();
  ASSERT_NE(ca, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commonName);
    // The clock is read before and after issuing, so the true end of validity lies between the two
    // readings plus the offset.
    std::time_t before = std::time(nullptr);

    ServerCertificate issued =
        issueServerCertificate({.commonName = c.commonName, .notAfterOffsetSeconds = c.notAfterOffset});

    std::time_t after = std::time(nullptr);
    X509* leaf = issued.certificate.get();
    EXPECT_EQ(commonNameOf(leaf), c.expectedCommonName);
    // X509_cmp_time counts an equal moment as earlier.
    std::time_t earliest = before + c.notAfterOffset - 1;
    std::time_t latest = after + c.notAfterOffset;
    // With before at 1000 and an offset of -60, earliest is 939, so an end at 940 compares as
    // later.
    EXPECT_GE(X509_cmp_time(X509_get0_notAfter(leaf), &earliest), 0);
    EXPECT_LE(X509_cmp_time(X509_get0_notAfter(leaf), &latest), 0);
    // Checks the signature alone and not the dates, so the expired leaf passes too.
    EXPECT_EQ(X509_verify(leaf, X509_get0_pubkey(ca.get())), 1);
    // Neither case sets dnsNames, so localhost comes from the defaults, whatever the common name
    // is.
    EXPECT_EQ(X509_check_host(leaf, "localhost", 0, 0, nullptr), 1);
  }
}

}  // namespace
}  // namespace quarnel::testing
