#include "cloudClient/httpsHandle.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/boundedFile.h"
#include "cloudClient/systemTrust.h"

namespace corvane {

namespace {

// The parsed "caBundle": parsing a PEM bundle costs about as much as a TLS handshake, so the
// store is built once per bundle path and shared (reference-counted) by every request until the
// transport is released. Each request still makes its own connection and handshake and verifies
// the peer against it.
std::mutex s_trustStoreLock;
std::string s_trustStorePath;        // guarded by s_trustStoreLock
X509_STORE* s_trustStore = nullptr;  // guarded by s_trustStoreLock

std::mutex s_clientCaBundleLock;
std::string s_clientCaBundle;  // guarded by s_clientCaBundleLock

// A bundle is a few hundred certificates; anything much larger is not one.
constexpr std::size_t kMaxCaBundleBytes = 8 * 1024 * 1024;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509InfosFree {
    void operator()(STACK_OF(X509_INFO) * infos) const {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
};

// A store of the certificates and revocation lists of the PEM bundle at caFile, or null when it
// holds none or cannot be read. Read through the client's own file layer, so the path is taken
// as every path of the client (UTF-8, at any length) and the bytes read are bounded.
X509_STORE* loadTrustStore(const std::string& caFile) {
    std::string pem;
    if (readBoundedRegularFile(caFile, kMaxCaBundleBytes, pem) != BoundedFileRead::kRead) {
        return nullptr;
    }
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return nullptr;
    }
    const std::unique_ptr<STACK_OF(X509_INFO), X509InfosFree> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    X509_STORE* store = infos ? X509_STORE_new() : nullptr;
    int added = 0;
    for (int i = 0; store != nullptr && i < sk_X509_INFO_num(infos.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        if ((info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) != 1) ||
            (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) != 1)) {
            X509_STORE_free(store);
            return nullptr;
        }
        added += (info->x509 != nullptr ? 1 : 0) + (info->crl != nullptr ? 1 : 0);
    }
    if (added == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

// A reference to the store for caFile, or null when the file cannot be read as PEM (libcurl
// then reads it itself and reports the failure).
X509_STORE* acquireTrustStore(const char* caFile) {
    std::lock_guard<std::mutex> guard(s_trustStoreLock);
    if (s_trustStore == nullptr || s_trustStorePath != caFile) {
        X509_STORE* fresh = loadTrustStore(caFile);
        if (fresh == nullptr) {
            return nullptr;
        }
        X509_STORE_free(s_trustStore);
        s_trustStore = fresh;
        s_trustStorePath = caFile;
    }
    X509_STORE_up_ref(s_trustStore);
    return s_trustStore;
}

// libcurl's TLS context hook: the request trusts exactly the shared store.
CURLcode useTrustStore(CURL* /*handle*/, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

int printTrace(CURL* /*handle*/, curl_infotype kind, char* data, size_t size, void*) {
    const std::string text = traceText(kind, data, size);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

bool isSecretName(const std::string& name) {
    static const char* const kSecretNames[] = {
        "accesskeyid",         "accesskeysecret", "securitytoken",
        "authorization",       "signature",       "x-oss-security-token",
        "proxy-authorization", "cookie",          "set-cookie"};
    std::string lower;
    for (char c : name) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* secret : kSecretNames) {
        if (lower == secret) {
            return true;
        }
    }
    return false;
}

// Index of the quote that closes the JSON string opened at open, honouring escapes; npos if none.
size_t closingQuote(const std::string& text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string::npos;
}

size_t skipBlanks(const std::string& text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    return i;
}

}  // namespace

CHttpsHandle::CHttpsHandle() : m_handle(curl_easy_init()) {}

CHttpsHandle::~CHttpsHandle() {
    if (m_handle != nullptr) {
        curl_easy_cleanup(m_handle);
    }
    X509_STORE_free(m_trustStore);
}

CURLcode CHttpsHandle::secure(const char* caFile, const HttpsLimits& limits, bool debug) {
    if (m_handle == nullptr) {
        return CURLE_FAILED_INIT;
    }
    CURL* curl = m_handle;
    CURLcode code = CURLE_OK;
    auto set = [&code](CURLcode result) {
        if (code == CURLE_OK) {
            code = result;
        }
    };
    if (debug) {
        set(curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L));
        set(curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, printTrace));
    }
    // Nothing but https leaves the process: an http:// or scheme-less URL would carry the
    // request, its key and any credentials in the clear.
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));

    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (caFile != nullptr) {
        // The bundle replaces the trust store: no built-in file or folder next to it.
        set(curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
        X509_STORE_free(m_trustStore);
        m_trustStore = acquireTrustStore(caFile);
        if (m_trustStore != nullptr &&
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useTrustStore) == CURLE_OK) {
            set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, m_trustStore));
            set(curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr)));
        } else {
            // A TLS back end without the hook, or an unreadable bundle: libcurl reads it.
            set(curl_easy_setopt(curl, CURLOPT_CAINFO, caFile));
        }
    } else if (systemTrustNeedsNativeStore()) {
        set(curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)));
    }
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs));
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.transferTimeoutMs));
    return code;
}

void useClientCaBundle(const std::string& path) {
    std::lock_guard<std::mutex> guard(s_clientCaBundleLock);
    s_clientCaBundle = path;
}

std::string clientCaBundle() {
    std::lock_guard<std::mutex> guard(s_clientCaBundleLock);
    return s_clientCaBundle;
}

void forgetTrustStore() {
    std::lock_guard<std::mutex> guard(s_trustStoreLock);
    X509_STORE_free(s_trustStore);
    s_trustStore = nullptr;
    s_trustStorePath.clear();
}

std::string maskSecrets(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            // A JSON string; when it names a secret member, its string value is masked.
            const size_t end = closingQuote(text, i);
            if (end == std::string::npos) {
                out.append(text, i, std::string::npos);
                break;
            }
            const std::string token = text.substr(i + 1, end - i - 1);
            out.append(text, i, end + 1 - i);
            i = end + 1;
            const size_t colon = skipBlanks(text, i);
            if (colon < text.size() && text[colon] == ':' && isSecretName(token)) {
                const size_t value = skipBlanks(text, colon + 1);
                const size_t valueEnd = value < text.size() && text[value] == '"'
                                            ? closingQuote(text, value)
                                            : std::string::npos;
                if (valueEnd != std::string::npos) {
                    out.append(text, i, value + 1 - i);
                    out += "***\"";
                    i = valueEnd + 1;
                }
            }
            continue;
        }
        // A header line "Name: value"; a secret header's value is masked to the line's end.
        if (i == 0 || text[i - 1] == '\n') {
            const size_t colon = text.find(':', i);
            const size_t lineEnd = text.find_first_of("\r\n", i);
            if (colon != std::string::npos && (lineEnd == std::string::npos || colon < lineEnd) &&
                isSecretName(text.substr(i, colon - i))) {
                out.append(text, i, colon + 1 - i);
                out += " ***";
                i = lineEnd == std::string::npos ? text.size() : lineEnd;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string traceText(curl_infotype kind, const char* data, size_t size) {
    const char* label = nullptr;
    switch (kind) {
        case CURLINFO_HEADER_IN:
            label = "[HEADER_IN]";
            break;
        case CURLINFO_HEADER_OUT:
            label = "[HEADER_OUT]";
            break;
        case CURLINFO_DATA_IN:
            return "[DATA_IN] " + std::to_string(size) + " bytes\n";
        case CURLINFO_DATA_OUT:
            return "[DATA_OUT] " + std::to_string(size) + " bytes\n";
        default:
            return std::string();
    }
    return label + maskSecrets(data == nullptr ? std::string() : std::string(data, size)) + "\n";
}

}  // namespace corvane
