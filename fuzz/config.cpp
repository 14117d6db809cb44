// The configuration loader on any file content: its own failure, or a configuration that the file
// writer encodes into a text that loads as the same configuration.
#include <unistd.h>

#include <fstream>

#include "config.h"
#include "errors.h"
#include "support.h"

using namespace quarnel;

namespace {

const std::string& scratchFile() {
  static const std::string path = "/tmp/quarnel-fuzz-config-" + std::to_string(getpid()) + ".json";
  return path;
}

void write(std::string_view text) {
  std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Platform platform{
      [](const std::string& name) { return name == "QUARNEL_CONFIG" ? scratchFile() : ""; }, fuzz::fixedNow, {}};
  write(fuzz::textOf(data, size));
  try {
    const std::string encoded = encodeConfig(loadConfig(platform).config);
    write(encoded);
    fuzz::require(encodeConfig(loadConfig(platform).config) == encoded, "a saved configuration loads differently");
  } catch (const Failure&) {
  }
  return 0;
}
