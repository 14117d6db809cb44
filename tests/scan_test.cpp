#include "scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quarnel {
namespace {

// The layout's step over a short string of a checked text stops at a backslash, DEL and any byte beyond
// ASCII, and at nothing else before the quote, a control character included; it takes a string only
// where its quote falls within the sixteen bytes, with sixteen bytes to read.
TEST(ScanShortString, TheLayoutsStepStopsAtEscapesDELAndBytesBeyondASCII) {
  struct Case {
    char byte;
    bool stops;
  };
  const Case cases[] = {{'a', false}, {'\x1F', false}, {'\x7E', false}, {'"', false},
                        {'\\', true}, {'\x7F', true},  {'\x80', true},  {'\xFF', true}};
  for (const size_t length : {size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17}}) {
    const std::string text = std::string(length, 'x') + '"' + std::string(16, ',');
    for (const Case& c : cases) {
      for (size_t at = 0; at < length; ++at) {
        std::string changed = text;
        changed[at] = c.byte;
        SCOPED_TRACE(testing::Message() << "length " << length << ", byte " << int{c.byte} << " at " << at);
        const ptrdiff_t quoted = c.byte == '"' ? static_cast<ptrdiff_t>(at) : static_cast<ptrdiff_t>(length);
        const ptrdiff_t expected = quoted >= 16 || c.stops ? -1 : quoted;
        EXPECT_EQ(
            scan::shortString<scan::StringStops::escapeOrBeyondASCII>(changed.data(), changed.data() + changed.size()),
            expected);
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
