// The certificate authorities a run trusts, read once and shared by every connection of the run and
// by the doctor's look at the chains servers present.
#pragma once

#include <memory>
#include <mutex>
#include <string>

typedef struct x509_store_st X509_STORE;

namespace quarnel {

/// Where the trusted authorities come from.
struct TrustSources {
  /// SSL_CERT_FILE and SSL_CERT_DIR: a PEM bundle and a hashed directory, each in place of the system's.
  std::string file;
  std::string directory;
  /// The system's bundle and hashed directory; empty for OpenSSL's built-in defaults.
  std::string systemFile;
  std::string systemDirectory;
};

/// One store of trusted authorities, loaded on first use by whichever thread asks first. With neither
/// SSL_CERT_FILE nor SSL_CERT_DIR set it looks issuers up in the system's hashed directory, one file
/// per issuer met, instead of parsing the whole system bundle, which holds the same certificates; the
/// bundle is read only where that directory does not exist.
class TrustStore {
 public:
  explicit TrustStore(TrustSources sources);

  /// The store, with a trusted intermediate allowed to end a chain and trusted certificates preferred
  /// to those a server sends, as libcurl sets its own. A file or directory that cannot be read adds
  /// nothing.
  X509_STORE* get() const;

 private:
  TrustSources sources_;
  mutable std::once_flag loaded_;
  mutable std::shared_ptr<X509_STORE> store_;
};

}  // namespace quarnel
