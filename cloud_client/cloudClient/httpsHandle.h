// The one HTTPS set-up of the client: every request, whatever it carries, goes through an easy
// handle secured here, so the rules below hold for all of them:
//   - https only, for the request and for any redirect (redirects themselves stay unfollowed):
//     a URL of another scheme, or of none, fails before anything is sent;
//   - the server's certificate and host name are always verified, against the given bundle or
//     else the platform's trust store;
//   - no signals, and the caller's time limits;
//   - the debug trace, when asked for, shows headers with their secrets masked and only the
//     sizes of bodies.
#pragma once

#include <curl/curl.h>
#include <openssl/ossl_typ.h>

#include <string>

namespace corvane {

struct HttpsLimits {
    long connectTimeoutMs = 0;   // establishing the connection, TLS included
    long transferTimeoutMs = 0;  // the whole request
};

// Owns one easy handle and the trust store it verifies against; both live for one request.
class CHttpsHandle {
  public:
    CHttpsHandle();
    ~CHttpsHandle();  // cleans up the handle, then lets go of the trust store
    CHttpsHandle(const CHttpsHandle&) = delete;
    CHttpsHandle& operator=(const CHttpsHandle&) = delete;

    // Null when libcurl could not create a handle.
    CURL* get() const { return m_handle; }

    // Applies the rules above. caFile, when not null, replaces the platform's trust store.
    // Returns CURLE_OK, or the code of the first option that could not be set; the handle must
    // then not be used for a transfer.
    CURLcode secure(const char* caFile, const HttpsLimits& limits, bool debug);

  private:
    CURL* m_handle = nullptr;
    X509_STORE* m_trustStore = nullptr;  // a reference to the shared store, or null
};

// The client-wide certificate bundle, the "caBundle" setting: the bundle of every request that
// names none of its own (empty: the platform's trust store). The settings record hands it down
// whenever settings are applied; any thread may read it.
void useClientCaBundle(const std::string& path);
std::string clientCaBundle();

// Drops the parsed certificate-authority bundle, so the next request reads its file again
// (every initialisation does this: the settings, and so the bundle, are read afresh).
void forgetTrustStore();

// Masks the values of secret JSON members and headers in text meant for a trace.
std::string maskSecrets(const std::string& text);

// What the debug trace prints for one piece libcurl hands over: "[HEADER_IN]" / "[HEADER_OUT]"
// with the masked header text, "[DATA_IN] <n> bytes" / "[DATA_OUT] <n> bytes" for body data
// (never its bytes, so no secret split across pieces can show), each followed by a line feed;
// nothing for the other kinds.
std::string traceText(curl_infotype kind, const char* data, size_t size);

}  // namespace corvane
