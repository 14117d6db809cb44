/*
 * Builds a small certificate hierarchy in memory with OpenSSL: a self-signed root, one
 * intermediate below it, and leaf certificates made to order. Root and intermediate are
 * function-local statics, created on first use and shared by the whole process, so leaves issued
 * early and late chain to the same root. A certificate starts in newCertificate, then gains its
 * subject and extensions, and is signed last, because the signature covers everything set before
 * it. TrustFiles writes the root and the intermediate out in the forms that clients load.
 */
#include "support/certs.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace quarnel::testing {
namespace {

// Takes the oldest entry of the thread's OpenSSL error queue; the preset text stands when the
// queue is empty.
[[noreturn]] void fail(std::string_view doing) {
  char reason[256] = "unknown reason";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
  throw std::runtime_error("test certificates: " + std::string(doing) + ": " + reason);
}

void require(bool ok, std::string_view doing) {
  if (!ok) fail(doing);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "generating an EC P-256 key");
  return key;
}

// BN_RAND_TOP_ONE sets the highest of the 64 bits, so the serial is never zero, and two
// certificates of one issuer are very unlikely to share one.
void setRandomSerial(X509* certificate) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  require(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1, "choosing a serial number");
  require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr, "setting the serial number");
}

void setValidity(X509* certificate, long notBeforeOffset, long notAfterOffset) {
  require(X509_gmtime_adj(X509_getm_notBefore(certificate), notBeforeOffset) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate), notAfterOffset) != nullptr,
          "setting the validity window");
}

// Edits the name in place inside the certificate. The first -1 lets OpenSSL measure the text up to
// its null byte.
void setSubject(X509* certificate, const std::string& commonName) {
  if (commonName.empty()) return;
  X509_NAME* subject = X509_get_subject_name(certificate);
  const auto* bytes = reinterpret_cast<const unsigned char*>(commonName.c_str());
  require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, bytes, -1, -1, 0) == 1, "setting the common name");
}

// Starts a version 3 certificate for `key` with a fresh serial number and the given validity.
X509Ptr newCertificate(EVP_PKEY* key, long notBeforeOffset, long notAfterOffset) {
  X509Ptr certificate(X509_new());
  require(certificate != nullptr, "allocating a certificate");
  require(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "setting the version");
  setRandomSerial(certificate.get());
  setValidity(certificate.get(), notBeforeOffset, notAfterOffset);
  require(X509_set_pubkey(certificate.get(), key) == 1, "setting the public key");
  return certificate;
}

// Parses `value` in OpenSSL's configuration syntax. The context supplies what some values are
// computed from: "hash" reads the subject's public key, and "keyid:always" copies the issuer's
// subject key identifier, which must already be there.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "making extension " + std::string(OBJ_nid2sn(nid)) + " = " + value);
  // X509_add_ext stores a copy, so this one is freed here, before the check that may throw.
  int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  require(added == 1, "adding an extension");
}

// Copies the issuer's subject, so the issuer must have its name first. X509_sign returns the
// signature's length, or 0 on failure, hence the comparison with 0.
void sign(X509* certificate, X509* issuer, EVP_PKEY* issuerKey) {
  require(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) == 1, "setting the issuer");
  require(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signing a certificate");
}

// The subjectAltName value listing the names of `options`, empty when there are none.
std::string subjectAltName(const TlsOptions& options) {
  std::string names;
  auto append = [&names](std::string_view kind, const std::string& name) {
    if (!names.empty()) names += ',';
    names.append(kind).append(name);
  };
  for (const auto& name : options.dnsNames) append("DNS:", name);
  for (const auto& address : options.ipAddresses) append("IP:", address);
  return names;
}

void writePem(X509* certificate, const std::filesystem::path& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "w"), BIO_free);
  require(file && PEM_write_bio_X509(file.get(), certificate) == 1, "writing " + path.string());
}

// mkdtemp replaces the six X characters inside `pattern` itself, so the string returned is the
// name of the new directory.
std::filesystem::path makeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-test-ca-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test certificates: mkdtemp failed");
  return pattern;
}

// The self-signed certificate authority of this process; its PEM file goes when it does.
class Authority {
 public:
  // Members are initialised in the order they are declared, so key_ exists before certificate_
  // takes it, and directory_ before file_ is built from it. Validity runs from one day back to
  // 3650 days ahead, wide enough for the default leaf, which starts an hour back and lasts 90
  // days.
  Authority()
      : key_(newKey()), certificate_(newCertificate(key_.get(), -86400, 3650L * 86400)),
        directory_(makeTempDirectory()), file_((directory_ / "ca.pem").string()) {
    X509* self = certificate_.get();
    setSubject(self, "quarnel test CA");
    addExtension(self, self, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(self, self, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(self, self, NID_subject_key_identifier, "hash");
    // The authority is its own issuer here, so this copies the subject key identifier added just
    // above; the two lines cannot be swapped.
    addExtension(self, self, NID_authority_key_identifier, "keyid:always");
    sign(self, self, key_.get());
    writePem(self, file_);
  }

  // The error code keeps remove_all from throwing out of a destructor.
  ~Authority() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  /// Signs `certificate` as its issuer, after adding the extensions that tie it to this authority.
  void issue(X509* certificate) const {
    addExtension(certificate, certificate_.get(), NID_authority_key_identifier, "keyid:always");
    sign(certificate, certificate_.get(), key_.get());
  }

  /// Path of the PEM file with this authority's certificate.
  const std::string& file() const { return file_; }

 private:
  KeyPtr key_;
  X509Ptr certificate_;
  std::filesystem::path directory_;
  std::string file_;
};

const Authority& authority() {
  static const Authority instance;
  return instance;
}

// The authority between the test CA and the leaves that name Signer::intermediate.
class Intermediate {
 public:
  Intermediate() : key_(newKey()), certificate_(newCertificate(key_.get(), -86400, 3650L * 86400)) {
    X509* self = certificate_.get();
    setSubject(self, "quarnel test intermediate");
    // With pathlen:0 this authority may sign leaves but no further authority below it.
    addExtension(self, self, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(self, self, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(self, self, NID_subject_key_identifier, "hash");
    // Calling authority() inside this constructor means the root is complete before the
    // intermediate is, and so is destroyed after it.
    authority().issue(self);
  }

  /// Signs `certificate` as its issuer.
  void issue(X509* certificate) const {
    addExtension(certificate, certificate_.get(), NID_authority_key_identifier, "keyid:always");
    sign(certificate, certificate_.get(), key_.get());
  }

  X509* certificate() const { return certificate_.get(); }

 private:
  KeyPtr key_;
  X509Ptr certificate_;
};

const Intermediate& intermediate() {
  static const Intermediate instance;
  return instance;
}

// Signs `leaf`, whose key is `key`, as `signer` says.
void signLeaf(X509* leaf, EVP_PKEY* key, Signer signer) {
  // A self-signed leaf bypasses issue() and so carries no authority key identifier.
  switch (signer) {
    case Signer::testCA: authority().issue(leaf); return;
    case Signer::intermediate: intermediate().issue(leaf); return;
    case Signer::itself: sign(leaf, leaf, key); return;
  }
}

}  // namespace

ServerCertificate issueServerCertificate(const TlsOptions& options) {
  KeyPtr key = newKey();
  X509Ptr certificate = newCertificate(key.get(), options.notBeforeOffsetSeconds, options.notAfterOffsetSeconds);
  X509* leaf = certificate.get();
  setSubject(leaf, options.commonName);
  addExtension(leaf, leaf, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(leaf, leaf, NID_key_usage, "critical,digitalSignature");
  addExtension(leaf, leaf, NID_ext_key_usage, "serverAuth");
  addExtension(leaf, leaf, NID_subject_key_identifier, "hash");
  if (std::string names = subjectAltName(options); !names.empty()) {
    addExtension(leaf, leaf, NID_subject_alt_name, names);
  }
  signLeaf(leaf, key.get(), options.signer);
  std::vector<X509*> chain;
  // The chain borrows the pointer from the process-wide intermediate and must not free it.
  if (options.signer == Signer::intermediate && options.sendIntermediate) chain.push_back(intermediate().certificate());
  return {std::move(certificate), std::move(key), std::move(chain)};
}

const std::string& caFile() { return authority().file(); }

X509* intermediateCertificate() { return intermediate().certificate(); }

// path_ is set before anything else because the paths of the empty directory and the
// intermediate's file are derived from it.
TrustFiles::TrustFiles() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-ca-dir-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::create_directory(emptyDirectory());
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(caFile().c_str(), "r"), fclose);
  X509Ptr ca(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  char name[16];
  // OpenSSL looks an authority up by its subject hash as eight hex digits, then a counter for
  // names that collide. A hash of 0x1a2b3c gives "001a2b3c.0", which needs 11 bytes with its null.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.get()));
  std::filesystem::copy_file(caFile(), path_ / name);
  std::unique_ptr<FILE, decltype(&fclose)> intermediate(fopen(intermediateFile().c_str(), "w"), fclose);
  if (!intermediate || PEM_write_X509(intermediate.get(), intermediateCertificate()) != 1) {
    throw std::runtime_error("writing " + intermediateFile());
  }
}

TrustFiles::~TrustFiles() { std::filesystem::remove_all(path_); }

}  // namespace quarnel::testing
