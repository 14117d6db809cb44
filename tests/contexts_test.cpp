#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/cli.h"

namespace quarnel {
namespace {

using testing::Cli;
using testing::readFile;

// Runs one command line in a child process that, when the tests run as root, has become the user
// nobody first, so that file permissions apply to it.
testing::RunResult runAsOtherUser(const Cli& cli, const std::vector<std::string>& args) {
  int pipeOut[2];
  if (pipe(pipeOut) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeOut[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    const testing::RunResult r = cli.run(args);
    const std::string report = std::to_string(r.code) + '\0' + r.out + '\0' + r.err;
    const bool written = write(pipeOut[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(written ? 0 : 126);
  }
  close(pipeOut[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeOut[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(pipeOut[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t first = report.find('\0');
  const size_t second = report.find('\0', first + 1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || second == std::string::npos) return {};
  return {std::stoi(report.substr(0, first)), report.substr(first + 1, second - first - 1), report.substr(second + 1)};
}

class Contexts : public ::testing::Test {
 protected:
  Cli cli;
  std::string path = cli.configPath();

  testing::RunResult add(const std::string& name, const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"context", "add", name, "--url", url};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli.run(args);
  }

  testing::RunResult runAsOtherUser(const std::vector<std::string>& args) { return quarnel::runAsOtherUser(cli, args); }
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

TEST_F(Contexts, AddRefusesWhatTheEnvironmentGivesAndNamesIt) {
  cli.env["QUARNEL_URL"] = "http:/gw.test";
  EXPECT_EQ(cli.run({"context", "add", "e"}).err,
            "quarnel: the base URL \"http:/gw.test\" from env QUARNEL_URL is not an absolute http or https URL; write "
            "it as https://host[:port][/path]\n");
  cli.env["QUARNEL_URL"] = "https://gw.test";
  cli.env["QUARNEL_ADMIN_TOKEN"] = "tok\x1b[2J";
  const auto r = cli.run({"context", "add", "e"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "quarnel: the admin token from env QUARNEL_ADMIN_TOKEN holds a control character; tokens are sent "
            "in a header, which cannot carry one\n");
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(Contexts, UsageErrorsLeaveTheFileAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string tokenRefused =
      "quarnel: the admin token from flag --token holds a control character; tokens are sent in a header, which "
      "cannot carry one\n";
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
      // what every later command would refuse is never stored
      {{"context", "add", "new", "--url", "localhost:8787"},
       "quarnel: the base URL \"localhost:8787\" from flag --url is not an absolute http or https URL; write it as "
       "https://host[:port][/path]\n"},
      {{"context", "add", "new", "--url", "https://ops:s3cret@gw.test/#x"},
       "quarnel: the base URL \"https://ops:[redacted]@gw.test/#x\" from flag --url has a query or fragment (\"?\" or "
       "\"#\"), where the request paths would be lost; write it as https://host[:port][/path]\n"},
      {{"context", "add", "new", "--url", "https://gw.test", "--token", "t\r\nX-Admin: yes"}, tokenRefused},
      {{"context", "add", "new", "--url", "https://gw.test", "--token", "t\x7f"}, tokenRefused},
      {{"context", "add", "new", "--url", "https://gw.test", "--token", "t\xc2\x85"}, tokenRefused},
      {{"context", "add", "new", "--url", "https://gw.test", "--token", "t\x9bx"}, tokenRefused},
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

TEST_F(Contexts, ListAsJSONWritesWhatATerminalMustNotBeGivenRawAsEscapes) {
  add("tset.dorp\xe2\x80\xae\x7f\xc2\x9b"
      "2J\xe2\x80\xa8\x1b",
      "https://p.test");
  const auto r = cli.run({"--json", "context", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("name": "tset.dorp\u202e\u007f\u009b2J\u2028\u001b",)"), std::string::npos) << r.out;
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
      execl(testing::built::quarnelBinary, testing::built::quarnelBinary, "context", "add", name.c_str(), "--url",
            "https://c.test", "--token", "t", static_cast<char*>(nullptr));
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

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A link planted where the temporary file goes is replaced, not written through; a stale temporary
// file from a killed run is replaced too, so its mode and its other names never see the token.
TEST_F(Contexts, NeverWritesThroughAPlantedOrStaleTemporaryFile) {
  const std::string victim = cli.dir() + "/victim";
  testing::writeFile(victim, "victim\n");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  const auto planted = add("prod", "https://p.test", {"--token", "t0k"});
  EXPECT_EQ(planted.code, 0) << planted.err;
  EXPECT_EQ(readFile(victim), "victim\n");
  EXPECT_TRUE(S_ISREG(modeOf(path)));
  EXPECT_EQ(modeOf(path) & 0777, 0600u);

  const std::string readable = cli.dir() + "/readable";
  testing::writeFile(readable, "old\n");
  ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(link(readable.c_str(), (path + ".tmp").c_str()), 0);
  const auto stale = add("staging", "https://s.test", {"--token", "s3cret"});
  EXPECT_EQ(stale.code, 0) << stale.err;
  EXPECT_EQ(readFile(readable), "old\n");
  EXPECT_EQ(modeOf(path) & 0777, 0600u);
  EXPECT_NE(readFile(path).find("s3cret"), std::string::npos);
  EXPECT_FALSE(exists(path + ".tmp"));
}

TEST_F(Contexts, NeverCreatesTheLockFileThroughALink) {
  const std::string elsewhere = cli.dir() + "/elsewhere";
  ASSERT_EQ(symlink(elsewhere.c_str(), (path + ".lock").c_str()), 0);
  const auto r = add("prod", "https://p.test", {"--token", "t0k"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarnel: locking " + path + ".lock: too many levels of symbolic links\n");
  EXPECT_FALSE(exists(elsewhere));
  EXPECT_FALSE(exists(path));
}

// Whatever stands at the configuration path that is not a configuration file is refused with the
// reason, by the readers and the writers alike, and left as it is.
TEST_F(Contexts, RefusesAPathThatIsNotAConfigurationFile) {
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "is a directory"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"one byte over 1 MiB", [&] { testing::writeFile(path, "{}" + std::string(1024 * 1024 - 1, ' ')); },
       "larger than 1 MiB, which no configuration file is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    c.plant();
    const mode_t planted = modeOf(path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"context", "list"}, {"context", "add", "prod", "--url", "https://p.test"}}) {
      const auto r = cli.run(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quarnel: reading " + path + ": " + c.reason + "\n");
    }
    EXPECT_EQ(modeOf(path), planted);
  }

  std::filesystem::remove_all(path);
  testing::writeFile(path, "{}" + std::string(1024 * 1024 - 2, ' '));
  EXPECT_EQ(cli.run({"context", "list"}).out, "(none)\n") << "a file of exactly 1 MiB";

  cli.env["QUARNEL_CONFIG"] = "/dev/zero";
  EXPECT_EQ(cli.run({"context", "list"}).err, "quarnel: reading /dev/zero: not a regular file\n");
}

// The configuration's directory cannot be made: the error names it, and nothing is written anywhere.
TEST_F(Contexts, ADirectoryThatCannotBeMadeIsACreatingError) {
  struct Case {
    std::string what;
    std::string reason;
    std::function<void(const std::string&)> plant;
  };
  const std::string target = cli.dir() + "/target";
  const std::vector<Case> cases = {
      {"dangling link", "file exists",
       [&](const std::string& dir) { ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0); }},
      {"file", "not a directory", [&](const std::string& dir) { testing::writeFile(dir, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = cli.dir() + "/conf-" + std::to_string(&c - cases.data());
    c.plant(dir);
    cli.env["QUARNEL_CONFIG"] = dir + "/config.json";
    const auto r = add("prod", "https://p.test", {"--token", "t0k"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quarnel: creating " + dir + ": " + c.reason + "\n");
    EXPECT_FALSE(exists(target));
  }
}

// A file the user cannot read is a read error, never an empty configuration that the next save would
// write over. Root reads any file, so as root the commands run in a child that has become nobody.
TEST_F(Contexts, AnUnreadableFileIsAReadErrorNeverAnEmptyConfiguration) {
  add("prod", "https://p.test", {"--token", "t0k"});
  const std::string before = readFile(path);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(cli.dir().c_str(), 0777), 0);  // the other user makes its own lock file beside it
  ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"context", "list"}, {"context", "add", "other", "--url", "https://o.test"}}) {
    SCOPED_TRACE(args[1]);
    const testing::RunResult r = runAsOtherUser(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quarnel: reading " + path + ": permission denied\n");
  }
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(readFile(path), before);
}

// Names and URLs the user typed or the file holds are echoed on one line, with nothing that drives a
// terminal or reorders what it shows.
TEST_F(Contexts, EchoedNamesAndURLsCannotDriveTheTerminal) {
  const std::string name =
      "ev\nil\x1b]0;pwned\x07\xe2\x80\xae"
      "x";
  const std::string shown = "ev il\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBDx";
  const auto added = add(name, "https://p.test/x");
  EXPECT_EQ(added.out, "saved context \"ev\\nil\\x1b]0;pwned\\a\\u202ex\" to " + path + " (mode 0600)\n");
  // `context add` refuses such a URL; a file written by hand may hold one.
  std::string text = readFile(path);
  text.replace(text.find("https://p.test/x"), 16, "https://p.test/\\u001b[2J\\t\xe2\x81\xa6");
  testing::writeFile(path, text);
  add("plain", "https://plain.test", {"--use=false"});
  EXPECT_EQ(cli.run({"context", "use", name}).out,
            "using " + shown + " (https://p.test/\xEF\xBF\xBD[2J \xEF\xBF\xBD)\n");
  EXPECT_EQ(cli.run({"context", "use", "plain"}).out, "using plain (https://plain.test)\n");
  EXPECT_EQ(cli.run({"context", "rm", name + "\xff\r\n"}).err,
            "quarnel: no context named \"ev\\nil\\x1b]0;pwned\\a\\u202ex\\xff\\r\\n\" in " + path + "\n");
  add("plain", "https://plain.test");
  EXPECT_EQ(cli.run({"context", "rm", "PLAIN"}).out, "removed PLAIN\nusing " + shown + "\n");
  EXPECT_EQ(cli.run({"context", "rm", name}).out, "removed " + shown + "\n");
}

}  // namespace
}  // namespace quarnel
