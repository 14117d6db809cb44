// The progress line as a person sees it on a terminal: each line replacing the last whole, fitted to
// the width, and nothing where the terminal cannot take it.
#include "terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/screen.h"

namespace quarnel::testing {
namespace {

using ::testing::ElementsAre;

/// A run whose standard error is a terminal `columns` wide (0: one that cannot tell its width).
Platform terminal(size_t columns, std::map<std::string, std::string> env = {{"TERM", "xterm"}}) {
  Platform platform{[env](const std::string& name) {
                      const auto it = env.find(name);
                      return it == env.end() ? std::string() : it->second;
                    },
                    {},
                    {}};
  platform.stderrIsTerminal = true;
  platform.stderrColumns = [columns] { return columns; };
  return platform;
}

/// What `texts`, shown one after another on a progress line, wrote to the terminal.
std::string drawn(const std::vector<std::string>& texts, const Platform& platform) {
  std::ostringstream err;
  {
    ProgressLine progress(err, platform);
    for (const std::string& text : texts) progress.show(text);
  }
  return err.str();
}

TEST(TerminalProgressLine, EachLineReplacesTheOneBeforeItWhole) {
  const std::string err = drawn({"checking: customer container has no public route", "checking: hosts",
                                 "checking: upstream alias resolves", "checking: a way in"},
                                terminal(80));
  const std::vector<Frame> frames = framesOf(err, 80);
  ASSERT_FALSE(frames.empty());
  for (const Frame& frame : frames) EXPECT_THAT(frame.shown, ElementsAre(frame.drawn)) << frame.drawn;
  EXPECT_EQ(frames.back().drawn, "");  // erased when it ends
}

TEST(TerminalProgressLine, FitsTheTerminalsWidthLeavingTheLastColumnFree) {
  struct Case {
    size_t columns;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {20, "checking: gate on a-long-hostname.example.test", "checking: gate on …"},
      {20, "checking: 19 column", "checking: 19 column"},
      {20, "checking: 20 columns", "checking: 20 colum…"},
      {24, "gate on 北京北京北京北京.example", "gate on 北京北京北京北…"},
      {0, std::string(100, 'x'), std::string(78, 'x') + "…"},  // a terminal that cannot tell: 80
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t columns = c.columns == 0 ? 80 : c.columns;
    const std::vector<Frame> frames = framesOf(drawn({"checking", c.text, "done"}, terminal(c.columns)), columns);
    std::vector<std::vector<std::string>> shown;
    for (const Frame& frame : frames) shown.push_back(frame.shown);
    EXPECT_THAT(shown, ::testing::Contains(ElementsAre(c.shown)));
    for (const Frame& frame : frames) EXPECT_EQ(frame.shown.size(), 1u) << frame.drawn;  // never wrapped
  }
}

TEST(TerminalProgressLine, WritesNothingWhereTheTerminalCannotRedrawALine) {
  EXPECT_EQ(drawn({"checking: hosts"}, terminal(80, {{"TERM", "dumb"}})), "");
  Platform piped = terminal(80);
  piped.stderrIsTerminal = false;
  EXPECT_EQ(drawn({"checking: hosts"}, piped), "");
  EXPECT_NE(drawn({"checking: hosts"}, terminal(80, {})), "");  // no TERM at all: a terminal all the same
}

}  // namespace
}  // namespace quarnel::testing
