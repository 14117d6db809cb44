// The built program, run as a user runs it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/cli.h"
#include "support/test_instance.h"

namespace quarnel {
namespace {

using testing::runBinary;

// Runs `argv` with QUARNEL_CONFIG set to `config`, standard output to the file `outPath` and standard
// error captured; returns the exit code and what went to standard error.
std::pair<int, std::string> runWithOutputTo(const std::vector<std::string>& argv, const std::string& config,
                                            const std::string& outPath) {
  const std::string errPath = outPath == "/dev/full" ? config + ".err" : outPath + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QUARNEL_CONFIG", config.c_str(), 1);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::readFile(errPath)};
}

// The new configuration reaches the disk before it replaces the old one, and the replacement itself is
// made durable: the system calls of a real save, in order, as strace records them.
TEST(E2eBinary, SyncsTheConfigurationBeforeTheRenameAndTheDirectoryAfterIt) {
  ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "strace is missing: scripts/e2e-packages installs it";
  testing::Cli scratch;
  const std::string config = scratch.configPath();
  const std::string tracePath = scratch.dir() + "/trace";
  // The leak checker of a sanitizer build cannot run under ptrace, and would fail the traced run.
  const auto [code, err] =
      runWithOutputTo({"/usr/bin/strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", tracePath, "-e",
                       "trace=openat,fsync,fdatasync,rename,renameat,renameat2", testing::built::quarnelBinary,
                       "context", "add", "prod", "--url", "https://p.test", "--token", "t0k"},
                      config, scratch.dir() + "/out");
  const std::string trace = testing::readFile(tracePath);
  if (trace.empty()) GTEST_SKIP() << "strace could not trace here: " << err;
  ASSERT_EQ(code, 0) << err;

  // Each call of interest as "name(first argument) = result", in order.
  std::vector<std::string> calls;
  std::istringstream lines(trace);
  const std::regex call(R"(^(openat|fsync|fdatasync|rename|renameat2?)\((?:AT_FDCWD, )?("[^"]*"|\d+)[^=]*= (-?\d+))");
  for (std::string line; std::getline(lines, line);) {
    if (std::smatch m; std::regex_search(line, m, call))
      calls.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
  }
  const auto at = [&](const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i) {
      if (calls[i].starts_with(prefix)) return i;
    }
    ADD_FAILURE() << "no " << prefix << " after call " << from << " in\n" << trace;
    return calls.size();
  };
  const std::string tmp = "\"" + config + ".tmp\"";
  const size_t opened = at("openat " + tmp);
  ASSERT_LT(opened, calls.size());
  const std::string tmpFd = calls[opened].substr(calls[opened].rfind(' ') + 1);
  const size_t synced = at("fsync " + tmpFd + " 0", opened);
  const size_t renamed = at("rename", synced);
  ASSERT_LT(renamed, calls.size());
  EXPECT_NE(calls[renamed].find(tmp), std::string::npos) << calls[renamed];
  const size_t dirOpened = at("openat \"" + scratch.dir() + "\"", renamed);
  ASSERT_LT(dirOpened, calls.size());
  at("fsync " + calls[dirOpened].substr(calls[dirOpened].rfind(' ') + 1) + " 0", dirOpened);
}

// A table or label block that cannot be written is a failed run, like JSON output: reporting success
// for output that never arrived would be worse than the one error line.
TEST(E2eBinary, OutputThatCannotBeWrittenFailsTheRun) {
  testing::Cli scratch;
  const std::string config = scratch.configPath();
  ASSERT_EQ(runBinary({"context", "add", "prod", "--url", "https://p.test"}, {{"QUARNEL_CONFIG", config}}).code, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"context", "list"}, {"--json", "context", "list"}, {"version"}}) {
    std::vector<std::string> argv = {testing::built::quarnelBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto [code, err] = runWithOutputTo(argv, config, "/dev/full");
    EXPECT_EQ(code, 2) << args.back();
    EXPECT_EQ(err.rfind("quarnel: writing the output: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("o space left on device\n"), std::string::npos) << err;
  }
}

// A doctor report that could not be written is no verdict either: exit code 3 would tell a script that
// a report lists the problems, and none exists.
TEST(E2eBinary, ADoctorReportThatCannotBeWrittenFailsTheRunWhateverTheChecksFound) {
  testing::TestInstance instance;
  instance.on("GET", "/healthz", testing::Reply::json(R"({"status":"ok","version":"1.4.2"})"));
  instance.on("GET", "/_quarnel/api/v1/sites", testing::Reply::json(R"({"error":"bad token"})", 401));
  testing::Cli scratch;
  const std::string config = scratch.configPath();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"doctor", "demo", "--no-probe"}, {"doctor", "--all"}, {"--json", "doctor", "--all"}}) {
    SCOPED_TRACE(args[args.size() - 2]);
    std::vector<std::string> argv = {testing::built::quarnelBinary, "--url", instance.url(), "--token", "tok"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(runWithOutputTo(argv, config, scratch.dir() + "/report").first, 3);  // a report of problems
    const auto [code, err] = runWithOutputTo(argv, config, "/dev/full");
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "quarnel: writing the output: No space left on device\n");
  }
}

TEST(E2eBinary, MissingGlobalFlagValue) {
  const auto r = runBinary({"--url"}, {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarnel: --url needs a value\n");
}

TEST(E2eBinary, StoresAndListsAContext) {
  testing::Cli scratch;
  const std::map<std::string, std::string> env = {{"QUARNEL_CONFIG", scratch.configPath()}};
  const auto added = runBinary({"context", "add", "prod", "--url", "https://example.test/", "--token", "t"}, env);
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.out, "saved context \"prod\" to " + scratch.configPath() + " (mode 0600)\n");
  const auto listed = runBinary({"context", "list"}, env);
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out,
            "   NAME  URL                   PREFIX     TOKEN\n*  prod  https://example.test  /_quarnel  yes\n\n" +
                scratch.configPath() + "\n");
}

TEST(E2eBinary, UnreachableInstanceIsExitCodeTwo) {
  const auto r =
      runBinary({"--url", "http://127.0.0.1:1", "site", "list"}, {{"QUARNEL_CONFIG", "/nonexistent/c.json"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("quarnel: GET http://127.0.0.1:1/_quarnel/api/v1/sites: ", 0), 0u) << r.err;
}

// Loading libcurl and its libraries is most of a run's start-up, so only a command that goes to the
// network loads it; the dynamic loader's own log (LD_DEBUG) tells which libraries a run loaded.
TEST(E2eBinary, LoadsLibcurlOnlyForCommandsThatGoToTheNetwork) {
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
