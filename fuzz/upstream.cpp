// parseUpstream on any text: a usage error, or a host and a port in range.
#include "errors.h"
#include "flags.h"
#include "support.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const UpstreamParts parts = parseUpstream(fuzz::textOf(data, size));
    fuzz::require(!parts.host.empty(), "an upstream without a host");
    fuzz::require(!parts.port || (*parts.port >= 1 && *parts.port <= 65535), "a port out of range");
    fuzz::require(!parts.scheme || *parts.scheme == "http" || *parts.scheme == "https", "a scheme other than http(s)");
  } catch (const UsageError&) {
  }
  return 0;
}
