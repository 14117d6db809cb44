#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/cli.h"

namespace quarnel {
namespace {

using testing::Cli;
using testing::readFile;

class Contexts : public ::testing::Test {
 protected:
  Cli cli;
  std::string path = cli.configPath();

  testing::RunResult add(const std::string& name, const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"context", "add", name, "--url", url};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli.run(args);
  }
};

TEST_F(Contexts, AddStoresTheURLWithoutSlashAndMakesItCurrent) {
  const auto r = add("prod", "https://p.test//", {"--token", "t0k"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "saved context \"prod\" to " + path + " (mode 0600)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path),
            "{\n  \"current\": \"prod\",\n  \"contexts\": [\n    {\n      \"name\": \"prod\",\n"
            "      \"url\": \"https://p.test\",\n      \"token\": \"t0k\"\n    }\n  ]\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Contexts, UseSwitchAndReplacementInPlace) {
  add("prod", "https://p.test", {"--token", "t"});
  add("staging", "https://s.test", {"--use=false"});
  add("dev", "https://d.test", {"-use=0"});
  EXPECT_NE(readFile(path).find("\"current\": \"prod\""), std::string::npos);
  add("staging", "https://s.test");
  EXPECT_NE(readFile(path).find("\"current\": \"staging\""), std::string::npos);

  const auto replaced = add("PROD", "https://p2.test", {"--prefix", "_x/"});
  EXPECT_EQ(replaced.err, "note: no token stored — pass QUARNEL_ADMIN_TOKEN or --token per command\n");
  const auto list = cli.run({"context", "ls"});
  EXPECT_EQ(list.out,
            "   NAME     URL              PREFIX     TOKEN\n"
            "*  PROD     https://p2.test  _x/        no\n"
            "   staging  https://s.test   /_quarnel  no\n"
            "   dev      https://d.test   /_quarnel  no\n"
            "\n" +
                path + "\n");
}

TEST_F(Contexts, FirstContextBecomesCurrentEvenWithUseOff) {
  add("solo", "https://s.test", {"--use=false"});
  EXPECT_NE(readFile(path).find("\"current\": \"solo\""), std::string::npos);
}

TEST_F(Contexts, TokenAndURLFromTheEnvironment) {
  cli.env["QUARNEL_URL"] = "https://env.test/";
  cli.env["QUARNEL_ADMIN_TOKEN"] = "envtok";
  cli.env["QUARNEL_PREFIX"] = "/_ignored";
  const auto r = cli.run({"context", "add", "e"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path).find("_ignored"), std::string::npos);
  EXPECT_NE(readFile(path).find("\"url\": \"https://env.test\",\n      \"token\": \"envtok\""), std::string::npos);
}

TEST_F(Contexts, UsageErrorsLeaveTheFileAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"context", "add", "prod"}, "quarnel: context add needs --url (or QUARNEL_URL in the environment)\n"},
      {{"context", "add", "  ", "--url", "u"}, "quarnel: context add <name> --url <base> --token <tok>\n"},
      {{"context", "add", "a", "b", "--url", "u"}, "quarnel: context add <name> --url <base> --token <tok>\n"},
      {{"context", "add", "--url", "u"}, "quarnel: context add <name> --url <base> --token <tok>\n"},
      {{"context", "add", "a", "--bogus"}, "quarnel: flag provided but not defined: -bogus\n"},
      {{"context", "list", "x"}, "quarnel: context list takes no arguments\n"},
      {{"context", "use"}, "quarnel: context use <name>\n"},
      {{"context", "rm", "a", "b"}, "quarnel: context rm <name>\n"},
      {{"context", "use", "nope"}, "quarnel: no context named \"nope\" in " + path + "\n"},
      {{"context", "rm", "nope"}, "quarnel: no context named \"nope\" in " + path + "\n"},
  };
  add("prod", "https://p.test");
  const std::string before = readFile(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = cli.run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(path), before);
  }
}

TEST_F(Contexts, ListWithoutAFile) {
  const auto text = cli.run({"context", "list"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "(none)\n");
  const auto json = cli.run({"context", "list", "--json"});
  EXPECT_EQ(json.out, "{\n  \"contexts\": [],\n  \"path\": \"" + path + "\"\n}\n");
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(Contexts, ListAsJSONNeverShowsTheToken) {
  add("prod", "https://p.test", {"--token", "secret-token"});
  add("staging", "https://s.test", {"--prefix", "/_s"});
  const auto r = cli.run({"--json", "context", "list"});
  EXPECT_EQ(r.out,
            "{\n  \"contexts\": [\n"
            "    {\n      \"name\": \"prod\",\n      \"url\": \"https://p.test\",\n      \"prefix\": \"/_quarnel\",\n"
            "      \"tokenStored\": true,\n      \"current\": false\n    },\n"
            "    {\n      \"name\": \"staging\",\n      \"url\": \"https://s.test\",\n      \"prefix\": \"/_s\",\n"
            "      \"tokenStored\": false,\n      \"current\": true\n    }\n"
            "  ],\n  \"path\": \"" +
                path + "\"\n}\n");
  EXPECT_EQ(r.out.find("secret-token"), std::string::npos);
  EXPECT_EQ(cli.run({"context", "list"}).out.find("secret-token"), std::string::npos);
}

TEST_F(Contexts, UseTakesTheStoredSpelling) {
  add("prod", "https://p.test");
  add("staging", "https://s.test");
  const auto r = cli.run({"context", "use", "Prod"});
  EXPECT_EQ(r.out, "using prod (https://p.test)\n");
  EXPECT_NE(readFile(path).find("\"current\": \"prod\""), std::string::npos);
}

TEST_F(Contexts, RemovingTheCurrentContextSelectsTheFirstRemaining) {
  add("staging", "https://s.test");
  add("prod", "https://p.test");
  EXPECT_EQ(cli.run({"context", "rm", "PROD"}).out, "removed PROD\nusing staging\n");
  EXPECT_EQ(cli.run({"context", "remove", "staging"}).out, "removed staging\n");
  EXPECT_EQ(readFile(path), "{\n  \"contexts\": []\n}\n");
}

// Context commands that run at the same time must all keep their changes.
TEST_F(Contexts, ConcurrentAddsKeepEveryContext) {
  constexpr int processes = 12;
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("QUARNEL_CONFIG", path.c_str(), 1);
      const std::string name = "ctx" + std::to_string(i);
      execl(QUARNEL_BINARY, QUARNEL_BINARY, "context", "add", name.c_str(), "--url", "https://c.test", "--token",
            "t", static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = readFile(path);
  for (int i = 0; i < processes; ++i) {
    EXPECT_NE(text.find("\"name\": \"ctx" + std::to_string(i) + "\""), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace quarnel
