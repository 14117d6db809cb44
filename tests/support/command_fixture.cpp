/*
 * Drives commands through Cli against the local test instance and checks the outcome with gtest
 * expectations. Requests are judged by comparing the instance's count before and after a run, so
 * earlier requests in the same test do not disturb a check.
 */
#include "support/command_fixture.h"

#include <sstream>

namespace quarnel::testing {

RunResult CommandTest::run(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--url", ti.url(), "--token", "tok"});
  return cli.run(args);
}

std::optional<Recorded> CommandTest::runSendingOne(std::vector<std::string> args) const {
  const size_t before = ti.requests().size();
  const RunResult r = run(std::move(args));
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<Recorded> requests = ti.requests();
  EXPECT_EQ(requests.size(), before + 1);
  // The expectations above only record a failure and carry on, so this guard keeps back() from
  // returning a missing or wrong request.
  if (r.code != 0 || requests.size() != before + 1) return std::nullopt;
  return requests.back();
}

void CommandTest::expectUsageErrors(const std::vector<UsageCase>& cases) const {
  for (const UsageCase& usage : cases) {
    std::vector<std::string> line = {"--url", ti.url(), "--token", "tok"};
    line.insert(line.end(), usage.args.begin(), usage.args.end());
    expectUsageError(usage, line);
  }
}

void CommandTest::expectUsageErrorsWithoutConnection(const std::vector<UsageCase>& cases) const {
  for (const UsageCase& usage : cases) expectUsageError(usage, usage.args);
}

namespace {

// Whether `err` is one message: a first line "quarnel: …", then only lines indented by two spaces.
bool isOneMessage(const std::string& err) {
  // Accepts "quarnel: a\n  b\n" but refuses "quarnel: a\nquarnel: b\n"; a blank line in between is
  // refused too.
  if (!err.starts_with("quarnel: ") || !err.ends_with("\n")) return false;
  std::istringstream lines(err);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.starts_with("  ")) return false;
  }
  return true;
}

}  // namespace

void CommandTest::expectUsageError(const UsageCase& usage, const std::vector<std::string>& line) const {
  // Names the case in any failure below, by its own arguments without the connection settings that
  // `line` may add.
  SCOPED_TRACE(::testing::PrintToString(usage.args));
  const size_t before = ti.requests().size();
  const RunResult r = cli.run(line);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(isOneMessage(r.err)) << r.err;
  if (usage.message) {
    EXPECT_EQ(r.err, "quarnel: " + *usage.message + "\n");
  }
  EXPECT_EQ(ti.requests().size(), before) << "a usage error sent a request";
}

}  // namespace quarnel::testing
