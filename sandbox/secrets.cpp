/*
 * Draws random text and computes keyed signatures with OpenSSL, using a local encoder to turn the
 * raw digest into URL-safe text.
 */
#include "secrets.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quarnel::sandbox {

namespace {

std::string base64url(const unsigned char* data, size_t length) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < length; i += 3) {
    const unsigned long group = (static_cast<unsigned long>(data[i]) << 16) |
                                (i + 1 < length ? static_cast<unsigned long>(data[i + 1]) << 8 : 0) |
                                (i + 2 < length ? data[i + 2] : 0);
    // One remaining byte needs 2 characters (4 / 3 + 1), two need 3 (8 / 3 + 1), and three or more
    // give at least 5, cut to 4. This is what leaves out the padding.
    const size_t characters = std::min<size_t>(4, (length - i) * 4 / 3 + 1);
    for (size_t k = 0; k < characters; ++k) out += digits[(group >> (18 - 6 * k)) & 63];
  }
  return out;
}

}  // namespace

// The alphabet must not be empty, as its size is the divisor. If the random source fails, this
// throws and returns no text.
std::string randomText(const std::string& alphabet, size_t length) {
  std::vector<unsigned char> bytes(length);
  if (RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) throw std::runtime_error("no random bytes");
  std::string out;
  for (const unsigned char byte : bytes) out += alphabet[byte % alphabet.size()];
  return out;
}

std::string signature(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  // A SHA-256 digest has 32 bytes, which makes 43 characters.
  return base64url(digest, length);
}

}  // namespace quarnel::sandbox
