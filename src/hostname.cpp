#include "hostname.h"

#include <dlfcn.h>
#include <idn2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "errors.h"
#include "text.h"

namespace quarnel {

namespace {

constexpr const char* libraryName = "libidn2.so.0";

/// The libidn2 functions the conversion calls. The library is opened on first use, as libcurl is, so
/// that commands that never name a host do not load it and libunistring at start.
struct LibIdn2 {
  decltype(&::idn2_lookup_u8) lookup;
  decltype(&::idn2_strerror) strerror;
  decltype(&::idn2_free) free;
};

template <class F>
void bind(void* library, F& function, const char* name) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function) throw Failure(std::string("cannot use ") + libraryName + ": it has no " + name);
}

LibIdn2 load() {
  void* library = dlopen(libraryName, RTLD_LAZY | RTLD_LOCAL);
  if (!library) throw Failure(std::string("cannot load ") + libraryName + ": " + dlerror());
  LibIdn2 api{};
  bind(library, api.lookup, "idn2_lookup_u8");
  bind(library, api.strerror, "idn2_strerror");
  bind(library, api.free, "idn2_free");
  return api;
}

/// libidn2, loaded on the first call. Throws Failure when it cannot be loaded.
const LibIdn2& libidn2() {
  static const LibIdn2 api = load();  // a failed load is tried again by the next call
  return api;
}

/// The ASCII form of the internationalised name `name` by UTS 46 non-transitional processing, the
/// transitional one for a name only it allows, as libcurl converts names.
std::string convert(std::string_view name) {
  const LibIdn2& idn2 = libidn2();
  const std::string terminated(name);
  uint8_t* converted = nullptr;
  const auto* input = reinterpret_cast<const uint8_t*>(terminated.c_str());
  int rc = idn2.lookup(input, &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) rc = idn2.lookup(input, &converted, IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) throw URLError(quote(name) + " is not a host name: " + idn2.strerror(rc));
  const std::unique_ptr<uint8_t, decltype(idn2.free)> held(converted, idn2.free);
  return reinterpret_cast<const char*>(converted);
}

/// Whether `name` holds only letters, digits, hyphens and dots. libidn2's own STD3 option drops the
/// other characters instead of refusing them ("a＠b" becomes "ab"), so the converted name is checked.
bool isSTD3(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

}  // namespace

std::string asciiHost(std::string_view host) {
  if (isASCII(host)) {
    // A name pasted into a URL ("https://" + name + "/") must not carry a user, a path, a query or a fragment.
    if (const size_t mark = host.find_first_of("@/\\?#"); mark != std::string_view::npos) {
      throw URLError(fmt::format("{} is not a host name: it holds {}", quote(host), quote(host.substr(mark, 1))));
    }
    return std::string(host);
  }
  // libidn2 reads up to the first NUL: the rest of the name would be dropped unseen.
  if (host.find('\0') != std::string_view::npos) throw URLError(quote(host) + " is not a host name");
  std::string converted = convert(host);
  if (!isSTD3(converted)) {
    throw URLError(
        fmt::format("{} is not a host name: its ASCII form {} holds more than letters, digits, hyphens and dots",
                    quote(host), quote(converted)));
  }
  return converted;
}

std::string comparableHost(std::string_view host) {
  try {
    return asciiLower(asciiHost(host));
  } catch (const std::runtime_error&) {  // no ASCII form, or no libidn2 to make one
    return asciiLower(host);
  }
}

}  // namespace quarnel
