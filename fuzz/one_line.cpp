// oneLine, clip and cleanBlock on any bytes: well-formed UTF-8 without characters that drive a
// terminal (nor, on one line, bidirectional controls), and clip never wider than its width. The first byte chooses the
// width (1 to 80).
#include "render.h"
#include "support.h"

using namespace quarnel;

namespace {

// Whether `text` holds a control character (C0, DEL or C1) other than those in `allowed`.
bool hasControl(std::string_view text, std::string_view allowed) {
  for (size_t pos = 0; pos < text.size();) {
    const char byte = text[pos];
    const long cp = decodeUTF8(text, pos);
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (control && allowed.find(byte) == std::string_view::npos) return true;
  }
  return false;
}

// Whether `text` holds a bidirectional control (mark, embedding, override or isolate) or a line or
// paragraph separator.
bool hasBidiControl(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const long cp = decodeUTF8(text, pos);
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t width = data[0] % 80 + 1;
  const std::string_view text = fuzz::textOf(data + 1, size - 1);

  const std::string line = oneLine(text);
  fuzz::require(fuzz::validUTF8(line), "oneLine gave invalid UTF-8");
  fuzz::require(!hasControl(line, ""), "oneLine kept a control character");
  fuzz::require(!hasBidiControl(line), "oneLine kept a bidirectional control");
  fuzz::require(trim(line).size() == line.size(), "oneLine left blanks at an end");

  const std::string clipped = clip(text, width);
  fuzz::require(fuzz::validUTF8(clipped), "clip gave invalid UTF-8");
  fuzz::require(codePoints(clipped) <= width, "clip is wider than its width");
  fuzz::require(codePoints(line) <= width ? clipped == line : codePoints(clipped) == width,
                "clip cut where it should not");

  const std::string block = cleanBlock(text);
  fuzz::require(fuzz::validUTF8(block), "cleanBlock gave invalid UTF-8");
  fuzz::require(!hasControl(block, "\n\t"), "cleanBlock kept a control character");
  return 0;
}
