#include "cloudClient/httpClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>

#include "log/LogFile.h"
#include "resultCodes.h"

namespace corvane {

namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTransferTimeoutSeconds = 20;
constexpr char kContentTypeHeader[] = "Content-Type:application/json;charset=UTF-8";

size_t collectResponse(char* data, size_t size, size_t count, void* target) {
    if (target == nullptr || data == nullptr) {
        return 0;  // libcurl aborts the transfer
    }
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

int traceTransfer(CURL* /*handle*/, curl_infotype kind, char* data, size_t size, void*) {
    const char* label = nullptr;
    switch (kind) {
        case CURLINFO_HEADER_IN:
            label = "[HEADER_IN]";
            break;
        case CURLINFO_HEADER_OUT:
            label = "[HEADER_OUT]";
            break;
        case CURLINFO_DATA_IN:
            label = "[DATA_IN]";
            break;
        case CURLINFO_DATA_OUT:
            label = "[DATA_OUT]";
            break;
        default:
            return 0;
    }
    const std::string text = maskSecrets(std::string(data, size));
    std::fputs(label, stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// The parsed "caBundle": parsing a PEM bundle costs about as much as a TLS handshake, so the
// store is built once per bundle path and shared (reference-counted) by every request until the
// transport is released. Each request still makes its own connection and handshake and verifies
// the peer against it.
std::mutex s_trustStoreLock;
std::string s_trustStorePath;        // guarded by s_trustStoreLock
X509_STORE* s_trustStore = nullptr;  // guarded by s_trustStoreLock

// A reference to the store for caFile, or null when the file cannot be read as PEM (libcurl
// then reads it itself and reports the failure).
X509_STORE* acquireTrustStore(const char* caFile) {
    std::lock_guard<std::mutex> guard(s_trustStoreLock);
    if (s_trustStore == nullptr || s_trustStorePath != caFile) {
        X509_STORE* fresh = X509_STORE_new();
        if (fresh == nullptr || X509_STORE_load_file(fresh, caFile) != 1) {
            X509_STORE_free(fresh);
            return nullptr;
        }
        X509_STORE_free(s_trustStore);
        s_trustStore = fresh;
        s_trustStorePath = caFile;
    }
    X509_STORE_up_ref(s_trustStore);
    return s_trustStore;
}

struct TrustStoreRef {
    X509_STORE* store = nullptr;
    ~TrustStoreRef() { X509_STORE_free(store); }
};

// libcurl's TLS context hook: the request trusts exactly the shared store.
CURLcode useTrustStore(CURL* /*handle*/, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Owners of the per-request libcurl objects, so every path cleans up in the documented order:
// the easy handle first, then the header list.
struct EasyHandle {
    CURL* handle = curl_easy_init();
    ~EasyHandle() {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
        }
    }
};
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

bool isSecretName(const std::string& name) {
    static const char* const kSecretNames[] = {"accesskeyid",          "accesskeysecret",
                                               "securitytoken",        "authorization",
                                               "x-oss-security-token", "signature"};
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
        // A header line "Name: value"; a secret header's value is masked.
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

void forgetTrustStore() {
    std::lock_guard<std::mutex> guard(s_trustStoreLock);
    X509_STORE_free(s_trustStore);
    s_trustStore = nullptr;
    s_trustStorePath.clear();
}

std::atomic<CHttpClientMgr*> CHttpClientMgr::s_instance{nullptr};
std::mutex CHttpClientMgr::s_creationLock;

CHttpClientMgr* CHttpClientMgr::instance() {
    CHttpClientMgr* manager = s_instance.load(std::memory_order_acquire);
    if (manager != nullptr) {
        return manager;
    }
    std::lock_guard<std::mutex> guard(s_creationLock);
    manager = s_instance.load(std::memory_order_relaxed);
    if (manager == nullptr) {
        curl_global_init(CURL_GLOBAL_ALL);
        manager = new CHttpClientMgr();
        s_instance.store(manager, std::memory_order_release);
    }
    return manager;
}

void CHttpClientMgr::release() {
    CHttpClientMgr* manager = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (manager == nullptr) {
        return;
    }
    forgetTrustStore();
    curl_global_cleanup();
    delete manager;
}

CHttpClient* CHttpClientMgr::createClient() {
    return new CHttpClient(false);
}

void CHttpClientMgr::destroyClient(CHttpClient*& client) {
    if (client == nullptr) {
        return;
    }
    delete client;
    client = nullptr;
}

int CHttpClient::Posts(const std::string& url, const std::string& body, std::string& response,
                       const char* caFile) {
    int result = kGeneralFailure;
    {
        TrustStoreRef trust;  // outlives the easy handle
        HeaderList headers;   // declared first so it outlives the easy handle
        EasyHandle easy;
        if (easy.handle == nullptr) {
            return kHandleCreationFailed;
        }
        CURL* curl = easy.handle;
        if (m_debug) {
            curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
            curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceTransfer);
        }
        headers.list = curl_slist_append(nullptr, kContentTypeHeader);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectResponse);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (caFile != nullptr) {
            // The bundle replaces the trust store: no built-in file or folder next to it.
            curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
            trust.store = acquireTrustStore(caFile);
            if (trust.store != nullptr &&
                curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useTrustStore) == CURLE_OK) {
                curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trust.store);
                curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
            } else {
                // A TLS back end without the hook, or an unreadable bundle: libcurl reads it.
                curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
            }
        }
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);

        const CURLcode performed = curl_easy_perform(curl);
        if (performed != CURLE_OK) {
            LOG_TRACE("Inside function CHttpClient::Posts() curl_easy_perform fail with code %d",
                      static_cast<int>(performed));
            result = kTransferFailed;
        } else {
            long status = 0;
            const CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (info != CURLE_OK) {
                LOG_TRACE(
                    "Inside function CHttpClient::Posts() curl_easy_getinfo returned fail, code = "
                    "%d",
                    static_cast<int>(info));
                result = kHttpStatusUnreadable;
            } else if (status < 200 || status > 206) {
                LOG_TRACE("Inside function CHttpClient::Posts() curl_easy_getinfo info code = %d",
                          static_cast<int>(status));
                result = kHttpStatusNotOk;
            } else {
                result = kOk;
            }
        }
    }
    LOG_TRACE("Exit function CHttpClient::Posts() with code = %d!", result);
    return result;
}

}  // namespace corvane
