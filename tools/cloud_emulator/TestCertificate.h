// The test certificate authority and server certificate the emulator makes at start.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace cloud_emulator {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// A certificate for `key` valid from an hour ago for a week, signed by issuerKey (self-signed
// when issuer is null): an authority's, or a server's for the given names (addresses or host
// names). Null when OpenSSL refuses a part of it.
CertPtr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                        EVP_PKEY* issuerKey, long serial, bool authority,
                        const std::vector<std::string>& names);

std::string toPem(X509* cert);

}  // namespace cloud_emulator
