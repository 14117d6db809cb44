// libcurl, opened when a command first needs it. Linking it would make every run load and relocate
// libcurl and the thirty-odd libraries it depends on before main, which is most of what `version`,
// `help` or `context list` would otherwise cost; the functions are looked up once, on first use.
#pragma once

#include <curl/curl.h>

namespace quarnel {

/// The libcurl functions the transport calls, each the function of the same name.
struct LibCurl {
  decltype(&::curl_global_init) globalInit;
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_reset) easyReset;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_perform) easyPerform;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_slist_append) slistAppend;
  decltype(&::curl_slist_free_all) slistFreeAll;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) urlCleanup;
  decltype(&::curl_url_set) urlSet;
  decltype(&::curl_url_get) urlGet;
  decltype(&::curl_url_strerror) urlStrerror;
  decltype(&::curl_free) free;
};

/// libcurl, loaded and initialised on the first call. Throws Failure when it cannot be loaded.
const LibCurl& libcurl();

}  // namespace quarnel
