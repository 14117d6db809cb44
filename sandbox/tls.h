// The sandbox's own certificate for HTTPS: self-signed, made at start-up, valid for the loopback
// names and the seeded hostnames, never written anywhere unless asked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace quarnel::sandbox {

/// A certificate, its private key and its PEM text.
struct Certificate {
  std::unique_ptr<X509, void (*)(X509*)> certificate{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key{nullptr, EVP_PKEY_free};
  std::string pem;
};

/// A self-signed certificate (EC P-256, common name "quarnel-sandbox") for `dnsNames` and
/// `ipAddresses`, valid from an hour ago for `validDays`; throws std::runtime_error on failure.
Certificate selfSignedCertificate(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses,
                                  int validDays);

}  // namespace quarnel::sandbox
