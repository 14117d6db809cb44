// The wording of a failed request for any status and error answer. The first two bytes choose the
// status (400 to 599), the third whether the answer is an HTML page. The message names the request on its last line and
// holds nothing that drives a terminal; each of its lines is well-formed UTF-8.
#include "client.h"
#include "support.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const long status = 400 + (data[0] << 8 | data[1]) % 200;
  const char* contentType = data[2] % 2 ? "text/html; charset=utf-8" : "application/json";
  const std::string body(fuzz::textOf(data + 3, size - 3));
  const APIError error("GET", "https://gw.example/_quarnel/api/v1/sites/demo", status, body, "flag --token",
                       contentType);
  const std::string message = error.what();
  fuzz::require(message.ends_with("\n  GET https://gw.example/_quarnel/api/v1/sites/demo"),
                "the request line is missing");
  fuzz::require(fuzz::validUTF8(message), "the message is not well-formed UTF-8");
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    fuzz::require(c == '\n' || (byte >= 0x20 && byte != 0x7F), "the message holds a control character");
  }
  const APIError::Parsed parsed = error.parse();
  fuzz::require(!parsed.explanation.empty(), "an empty explanation");
  return 0;
}
