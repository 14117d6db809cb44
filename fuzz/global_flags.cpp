// splitGlobals on any command line: a usage error or a split that keeps every argument it does not take.
#include "errors.h"
#include "flags.h"
#include "support.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzz::argumentsOf(fuzz::textOf(data, size));
  try {
    const SplitArgs split = splitGlobals(args);
    fuzz::require(split.rest.size() <= args.size(), "more arguments left than given");
    fuzz::require(!split.globals.setURL || split.globals.url.size() <= size, "a --url value longer than the line");
  } catch (const UsageError&) {
  }
  return 0;
}
