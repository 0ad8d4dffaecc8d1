// Where the system trust store lives for libcurl's OpenSSL back end, which the transport uses
// when no "caBundle" replaces it.
#pragma once

namespace corvane {

// The CURLOPT_SSL_OPTIONS bits that make libcurl verify against the system's own store: none on
// POSIX, where OpenSSL's default file and folder are that store; on Windows the certificate
// store of the system (CURLSSLOPT_NATIVE_CA), since OpenSSL knows no store there.
long systemTrustSslOptions();

}  // namespace corvane
