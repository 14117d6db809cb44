#include "support/command_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/failures.h"

namespace quarnel::testing {
namespace {

using CommandFixture = CommandTest;

using ::testing::HasSubstr;

// The check of usage-error tables must fail for every way a line can fall short of one.
TEST_F(CommandFixture, UsageErrorTablesFailALineThatIsNoUsageErrorOrSendsARequest) {
  ti.on("GET", "/_quarnel/api/v1/sites", Reply::json("[]"));
  struct Case {
    UsageCase line;
    std::string failure;  // a part of the one failure, empty for none
  };
  const Case cases[] = {
      {{{"site", "get"}, "site get <slug>"}, ""},
      {{{"site", "get"}, std::nullopt}, ""},
      {{{"site", "get"}, "site get <id>"}, "quarnel: site get <id>"},
      {{{"site", "list"}, std::nullopt}, "a usage error sent a request"},
      {{{"version"}, std::nullopt}, "r.code"},
      {{{"site", "rm", "demo"}, std::nullopt}, "isOneMessage(r.err)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line.args));
    const std::vector<std::string> failures = failuresOf([&] { expectUsageErrors({c.line}); });
    if (c.failure.empty()) {
      EXPECT_EQ(failures, std::vector<std::string>{});
    } else {
      EXPECT_THAT(failures, ::testing::Contains(HasSubstr(c.failure)));
    }
  }
}

}  // namespace
}  // namespace quarnel::testing
