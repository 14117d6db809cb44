// parseWhen on any text: its own failure, or an RFC 3339 instant in UTC to the second that reads back
// as itself.
#include "errors.h"
#include "flags.h"
#include "support.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::string when = parseWhen(fuzz::textOf(data, size), fuzz::fixedNow());
    const std::optional<Timestamp> read = parseRFC3339(when);
    fuzz::require(read.has_value(), "the result does not read as RFC 3339");
    fuzz::require(formatRFC3339(*read) == when, "the result does not read back as itself");
    fuzz::require(when.ends_with('Z'), "the result is not in UTC");
  } catch (const Failure&) {
  }
  return 0;
}
