// Certificates for test servers: one certificate authority per test process, an intermediate
// authority below it, and server certificates signed to order (signer, names, common name, validity
// window).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::testing {

/// Who signs a server certificate.
enum class Signer {
  /// The test CA itself.
  testCA,
  /// The intermediate authority that the test CA signs; a server sends it after its leaf unless told not to.
  intermediate,
  /// The certificate's own key: a self-signed certificate.
  itself,
};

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
  Signer signer = Signer::testCA;
  /// Whether a server with this certificate sends the intermediate authority after its leaf.
  bool sendIntermediate = true;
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
  /// What the server sends after its leaf: the intermediate authority, when it signed the leaf and
  /// the options ask for it to be sent.
  std::vector<X509*> chain;
};

/// Issues a server certificate shaped by `options` and signed as they say.
ServerCertificate issueServerCertificate(const TlsOptions& options);

/// The intermediate authority of this process (common name "quarnel test intermediate"), signed by the
/// test CA; it lives until the process ends.
X509* intermediateCertificate();

/// Path of a PEM file holding the test CA's certificate, which signs every certificate issued here;
/// the file lives until the process ends. A client that trusts it (for example through
/// SSL_CERT_FILE) trusts every test server.
const std::string& caFile();

/// A scratch directory of trust settings: the test CA under its subject hash, as SSL_CERT_DIR and the
/// system's directory hold authorities, and a PEM file of the intermediate authority alone, as
/// SSL_CERT_FILE may name it; removed with the object.
class TrustFiles {
 public:
  TrustFiles();
  ~TrustFiles();
  TrustFiles(const TrustFiles&) = delete;
  TrustFiles& operator=(const TrustFiles&) = delete;

  std::string hashedCADirectory() const { return path_.string(); }
  std::string intermediateFile() const { return (path_ / "intermediate.pem").string(); }
  /// A directory that holds no authority.
  std::string emptyDirectory() const { return (path_ / "empty").string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace quarnel::testing
