#include "trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <filesystem>
#include <system_error>

namespace quarnel {

namespace {

std::string orDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

/// Loads what `sources` name into `store`: the file and the directory given, the system's in place of
/// either one not given; with neither given, the system's directory alone when it exists.
void load(X509_STORE* store, const TrustSources& sources) {
  const std::string systemFile = orDefault(sources.systemFile, X509_get_default_cert_file());
  const std::string systemDirectory = orDefault(sources.systemDirectory, X509_get_default_cert_dir());
  const bool systemOnly = sources.file.empty() && sources.directory.empty();
  if (!systemOnly || !isDirectory(systemDirectory)) {
    X509_STORE_load_file(store, orDefault(sources.file, systemFile.c_str()).c_str());
  }
  X509_STORE_load_path(store, orDefault(sources.directory, systemDirectory.c_str()).c_str());
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  ERR_clear_error();
}

}  // namespace

TrustStore::TrustStore(TrustSources sources) : sources_(std::move(sources)) {}

X509_STORE* TrustStore::get() const {
  std::call_once(loaded_, [this] {
    store_.reset(X509_STORE_new(), X509_STORE_free);
    load(store_.get(), sources_);
  });
  return store_.get();
}

}  // namespace quarnel
