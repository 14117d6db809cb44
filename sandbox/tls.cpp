/*
 * Builds a self-signed X.509 certificate in memory with OpenSSL. selfSignedCertificate makes the
 * key, fills in the fields and extensions through the helpers, signs, and then renders the PEM
 * text. Steps checked with require end the work with an exception, and the key and certificate are
 * then released by their owning pointers.
 */
#include "tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "hostnames.h"

namespace quarnel::sandbox {

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the certificate: ") + what);
}

std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> newKey() {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  require(key != nullptr, "EC key");
  return key;
}

std::string subjectAltNames(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) {
  std::string names;
  // A certificate names an internationalised host in its ASCII form.
  for (const auto& name : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + asciiHostname(name).value_or(name);
  for (const auto& address : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + address;
  return names;
}

void addExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores its own copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

void setSerial(X509* certificate) {
  unsigned char bytes[16];
  require(RAND_bytes(bytes, sizeof bytes) == 1, "serial");
  // Clearing the top bit keeps the serial within 127 bits, so its DER form is positive and fits 16
  // bytes without a leading zero.
  bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(bytes, sizeof bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate));
  BN_free(serial);
}

std::string pemOf(X509* certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  require(PEM_write_bio_X509(memory, certificate) == 1, "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory, &data);
  // The data pointer refers to the BIO's own buffer, so the text is copied before the BIO is
  // freed.
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(memory);
  return pem;
}

}  // namespace

Certificate selfSignedCertificate(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses,
                                  int validDays) {
  Certificate made;
  made.key = newKey();
  made.certificate.reset(X509_new());
  X509* certificate = made.certificate.get();
  require(certificate != nullptr, "X509_new");
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  setSerial(certificate);
  // Starting an hour back lets a client whose clock runs slightly behind accept the certificate at
  // once.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(validDays) * 86400);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quarnel-sandbox"), -1,
                             -1, 0);
  // Issuer and subject must be the same name for a self-signed certificate, so this follows the
  // common name entry.
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, made.key.get());
  addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
  addExtension(certificate, NID_ext_key_usage, "serverAuth");
  addExtension(certificate, NID_subject_alt_name, subjectAltNames(dnsNames, ipAddresses));
  // The signature covers every field and extension, so it comes after all of them and before the
  // PEM text is made.
  require(X509_sign(certificate, made.key.get(), EVP_sha256()) > 0, "signature");
  made.pem = pemOf(certificate);
  return made;
}

}  // namespace quarnel::sandbox
