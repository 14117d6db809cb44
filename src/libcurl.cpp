/*
 * Opens libcurl at run time and fills a table of function pointers from it, which later callers
 * share. libcurl() keeps the table in a static local; load() opens the library, looks up each
 * function by name through bind(), and initialises libcurl last, so a caller gets either a
 * complete, initialised table or a Failure.
 */
#include "libcurl.h"

#include <dlfcn.h>

#include <string>

#include "errors.h"

namespace quarnel {

namespace {

// The OpenSSL build of libcurl: the doctor reads the peer's certificate through its TLS handle.
constexpr const char* libraryName = "libcurl.so.4";

template <class F>
void bind(void* library, F& function, const char* name) {
  // The cast checks nothing: F is the member's declared type, so `name` must be the function that
  // member was declared from, or calls would go through the wrong signature.
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function) throw Failure(std::string("cannot use ") + libraryName + ": it has no " + name);
}

LibCurl load() {
  void* library = dlopen(libraryName, RTLD_LAZY | RTLD_LOCAL);
  if (!library) throw Failure(std::string("cannot load ") + libraryName + ": " + dlerror());
  LibCurl api{};
  bind(library, api.globalInit, "curl_global_init");
  bind(library, api.easyInit, "curl_easy_init");
  bind(library, api.easyCleanup, "curl_easy_cleanup");
  bind(library, api.easyReset, "curl_easy_reset");
  bind(library, api.easySetopt, "curl_easy_setopt");
  bind(library, api.easyGetinfo, "curl_easy_getinfo");
  bind(library, api.easyPerform, "curl_easy_perform");
  bind(library, api.easyStrerror, "curl_easy_strerror");
  bind(library, api.slistAppend, "curl_slist_append");
  bind(library, api.slistFreeAll, "curl_slist_free_all");
  bind(library, api.url, "curl_url");
  bind(library, api.urlCleanup, "curl_url_cleanup");
  bind(library, api.urlSet, "curl_url_set");
  bind(library, api.urlGet, "curl_url_get");
  bind(library, api.urlStrerror, "curl_url_strerror");
  bind(library, api.free, "curl_free");
  if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Failure(std::string("cannot initialise ") + libraryName);
  return api;
}

}  // namespace

const LibCurl& libcurl() {
  static const LibCurl api = load();  // a failed load is tried again by the next call
  return api;
}

}  // namespace quarnel
