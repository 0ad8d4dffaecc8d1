/*
 * Builds X.509 certificates with OpenSSL for the emulator's authority and server. makeCertificate
 * fills in version, serial, validity, key and subject, adds extensions through addExtension, then
 * signs, and toPem turns a result into PEM text. A server certificate is made by passing the
 * authority's certificate and key as the issuer.
 */
#include "TestCertificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace cloud_emulator {

namespace {

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Setting subject and issuer in the context lets the "hash" and "keyid:always" values read the
    // right public keys; no configuration database is attached.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores its own copy, so the built extension is freed in either case.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

}  // namespace

CertPtr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                        EVP_PKEY* issuerKey, long serial, bool authority,
                        const std::vector<std::string>& names) {
    CertPtr cert(X509_new());
    // Value 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour before now until a week after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Without an issuer the certificate names and signs itself, so issuerKey must then be its own
    // key.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        std::string alternativeNames;
        for (const std::string& entry : names) {
            // OpenSSL's own reading of an IPv4 or IPv6 address, the one that checks it later.
            ASN1_OCTET_STRING* address = a2i_IPADDRESS(entry.c_str());
            const bool isAddress = address != nullptr;
            ASN1_OCTET_STRING_free(address);
            alternativeNames += (alternativeNames.empty() ? "" : ",");
            alternativeNames += (isAddress ? "IP:" : "DNS:") + entry;
        }
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
             addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
             (alternativeNames.empty() ||
              addExtension(cert.get(), signer, NID_subject_alt_name, alternativeNames));
    }
    // X509_sign returns 0 on failure; a failed extension also yields null.
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

std::string toPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The memory BIO owns data until BIO_free, so the text is copied into the string first.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace cloud_emulator
