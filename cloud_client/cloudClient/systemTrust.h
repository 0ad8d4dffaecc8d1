// Where the system trust store lives for libcurl's OpenSSL back end, which the transport uses
// when no "caBundle" replaces it.
#pragma once

namespace corvane {

// Whether libcurl must be asked to verify against the system's own certificate store
// (CURLSSLOPT_NATIVE_CA): not on POSIX, where OpenSSL's default file and folder are that store;
// on Windows, where OpenSSL knows no store at all.
bool systemTrustNeedsNativeStore();

}  // namespace corvane
