// The run's trust store: the connections decide alike whichever store holds the authorities, the
// system's hashed directory standing in for its bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "client.h"
#include "support/certs.h"
#include "support/test_instance.h"

namespace quarnel::testing {
namespace {

/// Where the test CA is trusted from, and the platform that says so.
struct Store {
  std::string what;
  std::map<std::string, std::string> env;
  std::string systemFile;
  std::string systemDirectory;
};

Platform platformOf(const Store& store) {
  Platform platform{[env = store.env](const std::string& name) {
                      const auto it = env.find(name);
                      return it == env.end() ? std::string() : it->second;
                    },
                    systemNow,
                    {}};
  platform.systemCAFile = store.systemFile;
  platform.systemCADirectory = store.systemDirectory;
  return platform;
}

/// The message of a site list request to a server presenting `tls`; "(no error)" when it succeeds.
std::string listThrough(const TlsOptions& tls, const Store& store) {
  TestInstance server(tls);
  server.on("GET", "/_quarnel/api/v1/sites", Reply::json("[]").optional("a refused certificate sends nothing"));
  Client client({server.url("localhost"), "tok", "/_quarnel", "flag --url", "flag --token", ""}, false,
                platformOf(store));
  try {
    client.get("/sites");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(TrustStore, EveryStoreOfTheTestCAMakesTheSameDecisions) {
  const TrustFiles files;
  const std::string missing = files.emptyDirectory() + "/absent.pem";
  const Store stores[] = {
      {"the system's hashed directory, its bundle unread", {}, missing, files.hashedCADirectory()},
      {"the system's bundle where its directory does not exist", {}, caFile(), files.emptyDirectory() + "/absent"},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", caFile()}}, missing, files.emptyDirectory()},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", files.hashedCADirectory()}}, missing, files.emptyDirectory()},
  };
  struct Shape {
    std::string what;
    TlsOptions tls;
    std::string outcome;
  };
  const Shape shapes[] = {
      {"trusted through the intermediate", {.signer = Signer::intermediate}, "(no error)"},
      {"unknown issuer", {.signer = Signer::itself}, "SSL certificate problem: self-signed certificate"},
      {"intermediate not sent",
       {.signer = Signer::intermediate, .sendIntermediate = false},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"expired",
       {.notBeforeOffsetSeconds = -10 * 86400, .notAfterOffsetSeconds = -2 * 86400},
       "SSL certificate problem: certificate has expired"},
  };
  for (const Store& store : stores) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(store.what + ", " + shape.what);
      EXPECT_THAT(listThrough(shape.tls, store), ::testing::HasSubstr(shape.outcome));
    }
  }
}

TEST(TrustStore, AStoreWithoutTheTestCATrustsNoneOfItsServers) {
  const TrustFiles files;
  const Store nothing{"", {}, files.emptyDirectory() + "/absent.pem", files.emptyDirectory()};
  EXPECT_THAT(listThrough({}, nothing),
              ::testing::HasSubstr("SSL certificate problem: unable to get local issuer certificate"));
}

TEST(TrustStore, WithNeitherSettingTheSystemBundleIsLeftUnreadBesideItsDirectory) {
  // The bundle holds the test CA and the directory does not: only the directory is looked at.
  const TrustFiles files;
  const Store apart{"", {}, caFile(), files.emptyDirectory()};
  EXPECT_THAT(listThrough({}, apart), ::testing::HasSubstr("SSL certificate problem"));
}

}  // namespace
}  // namespace quarnel::testing
