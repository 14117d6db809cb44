// Random identifiers and the signatures of share links and sessions.
#pragma once

#include <string>

namespace quarnel::sandbox {

/// `length` characters drawn at random from `alphabet`.
std::string randomText(const std::string& alphabet, size_t length);

/// HMAC-SHA256 of `message` under `key`, in unpadded base64url.
std::string signature(const std::string& key, const std::string& message);

}  // namespace quarnel::sandbox
