// Certificates for test servers: one certificate authority per test process, and server
// certificates it signs to order (names, common name, validity window).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace quarnel::testing {

/// The shape of a server certificate; offsets count seconds from the moment it is issued.
struct TlsOptions {
  /// DNS names in the subjectAltName extension.
  std::vector<std::string> dnsNames = {"localhost"};
  /// IP addresses in the subjectAltName extension; with no DNS names either, the certificate has no
  /// subjectAltName extension at all.
  std::vector<std::string> ipAddresses = {"127.0.0.1"};
  /// The subject's common name; empty leaves the subject without one.
  std::string commonName = "localhost";
  /// Start of validity relative to now.
  long notBeforeOffsetSeconds = -3600;
  /// End of validity relative to now; negative for an expired certificate.
  long notAfterOffsetSeconds = 90L * 86400;
};

/// Frees an X509 certificate.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

/// Frees an OpenSSL key.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

/// A server certificate with its private key (EC P-256).
struct ServerCertificate {
  X509Ptr certificate;
  KeyPtr key;
};

/// Issues a server certificate shaped by `options` and signed by the test CA.
ServerCertificate issueServerCertificate(const TlsOptions& options);

/// Path of a PEM file holding the test CA's certificate, which signs every certificate issued here;
/// the file lives until the process ends. A client that trusts it (for example through
/// SSL_CERT_FILE) trusts every test server.
const std::string& caFile();

}  // namespace quarnel::testing
