// Internationalised host names: a site may be stored as "bücher.example" and visited as
// "xn--bcher-kva.example" (the ASCII form clients send), or the other way round.
#pragma once

#include <optional>
#include <string>

namespace quarnel::sandbox {

/// `host` in its ASCII form (IDNA 2008 with the UTS 46 mapping); an ASCII `host` as it is. Nothing
/// when it has no ASCII form.
std::optional<std::string> asciiHostname(const std::string& host);

/// `host` with its ASCII-encoded labels ("xn--…") decoded; `host` as it is when it has none or
/// they do not decode.
std::string unicodeHostname(const std::string& host);

}  // namespace quarnel::sandbox
