// The built program, run as a user runs it.
#include <gtest/gtest.h>

#include "support/cli.h"
#include "support/test_instance.h"

namespace quarnel {
namespace {

using testing::runBinary;

TEST(Binary, MissingGlobalFlagValue) {
  const auto r = runBinary({"--url"}, {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarnel: --url needs a value\n");
}

TEST(Binary, StoresAndListsAContext) {
  testing::Cli scratch;
  const std::map<std::string, std::string> env = {{"QUARNEL_CONFIG", scratch.configPath()}};
  const auto added = runBinary({"context", "add", "prod", "--url", "https://example.test/", "--token", "t"}, env);
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.out, "saved context \"prod\" to " + scratch.configPath() + " (mode 0600)\n");
  const auto listed = runBinary({"context", "list"}, env);
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out, "   NAME  URL                   PREFIX     TOKEN\n*  prod  https://example.test  /_quarnel  yes\n\n" +
                            scratch.configPath() + "\n");
}

TEST(Binary, UnreachableInstanceIsExitCodeTwo) {
  const auto r = runBinary({"--url", "http://127.0.0.1:1", "site", "list"}, {{"QUARNEL_CONFIG", "/nonexistent/c.json"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("quarnel: GET http://127.0.0.1:1/_quarnel/api/v1/sites: ", 0), 0u) << r.err;
}

// Loading libcurl and its libraries is most of a run's start-up, so only a command that goes to the
// network loads it; the dynamic loader's own log (LD_DEBUG) tells which libraries a run loaded.
TEST(Binary, LoadsLibcurlOnlyForCommandsThatGoToTheNetwork) {
  const std::map<std::string, std::string> env = {{"QUARNEL_CONFIG", "/nonexistent/c.json"}, {"LD_DEBUG", "libs"}};
  const auto offline = runBinary({"version"}, env);
  EXPECT_EQ(offline.code, 0);
  EXPECT_NE(offline.err.find("libc.so"), std::string::npos) << "LD_DEBUG gave no log";
  EXPECT_EQ(offline.err.find("libcurl"), std::string::npos);
  const auto online = runBinary({"--url", "http://127.0.0.1:1", "site", "list"}, env);
  EXPECT_EQ(online.code, 2);
  EXPECT_NE(online.err.find("libcurl.so.4"), std::string::npos);
}

}  // namespace
}  // namespace quarnel
