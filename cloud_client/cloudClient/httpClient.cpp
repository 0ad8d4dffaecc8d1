/*
 * Carries out one HTTPS POST per Posts call and keeps libcurl's global set-up alive through a
 * lazily created manager. instance() runs curl_global_init once, under a lock, before publishing
 * the manager; release() tears that down together with the shared trust store. Posts builds a
 * CHttpsHandle, secures it, attaches the JSON header and a size-capped response sink, and performs
 * the transfer. It then folds the outcome into one result code, checking the oversized answer
 * first, then transfer failure, then the HTTP status.
 */
#include "cloudClient/httpClient.h"

#include <curl/curl.h>

#include "base/resultCodes.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

// Both limits are 20000 ms, so one request, connection and TLS included, takes at most about 20
// seconds.
constexpr HttpsLimits kLimits{20000, 20000};  // to connect, and for the whole transfer
constexpr char kContentTypeHeader[] = "Content-Type:application/json;charset=UTF-8";

// State shared between Posts and the write callback: where the body goes, how many bytes may
// arrive, how many have, and whether the cap was hit, so Posts can tell an oversized answer apart
// from other aborts.
struct ResponseSink {
    std::string* response = nullptr;
    size_t limit = 0;
    size_t received = 0;
    bool tooLarge = false;
};

size_t collectResponse(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<ResponseSink*>(target);
    if (sink == nullptr || sink->response == nullptr || data == nullptr) {
        return 0;  // libcurl aborts the transfer
    }
    const size_t length = size * count;
    // Written as limit minus received so the sum cannot overflow; received never passes limit, so
    // the subtraction stays non-negative. With a 1 MiB limit and 1048000 bytes already in, a
    // 1000-byte piece needs 1000 <= 576, so the transfer stops.
    if (length > sink->limit - sink->received) {
        sink->tooLarge = true;
        return 0;  // libcurl aborts the transfer and closes the connection
    }
    sink->received += length;
    sink->response->append(data, length);
    return length;
}

// Owner of the header list, declared before the handle so the handle is cleaned up first.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

std::atomic<CHttpClientMgr*> CHttpClientMgr::s_instance{nullptr};
std::mutex CHttpClientMgr::s_creationLock;

// The acquire load lets later callers skip the lock; the release store publishes the manager only
// after curl_global_init has finished.
CHttpClientMgr* CHttpClientMgr::instance() {
    CHttpClientMgr* manager = s_instance.load(std::memory_order_acquire);
    if (manager != nullptr) {
        return manager;
    }
    std::lock_guard<std::mutex> guard(s_creationLock);
    // Relaxed is enough because the lock orders this load after any earlier creator's store.
    manager = s_instance.load(std::memory_order_relaxed);
    if (manager == nullptr) {
        curl_global_init(CURL_GLOBAL_ALL);
        manager = new CHttpClientMgr();
        s_instance.store(manager, std::memory_order_release);
    }
    return manager;
}

void CHttpClientMgr::release() {
    // exchange hands the manager to one caller only, so global cleanup and the delete happen once.
    CHttpClientMgr* manager = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (manager == nullptr) {
        return;
    }
    // The parsed bundle goes with the transport, so the next instance reads its file again.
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
                       const char* caFile, size_t maxAnswerBytes) {
    int result = kGeneralFailure;
    {
        HeaderList headers;  // declared first so it outlives the easy handle
        CHttpsHandle easy;
        if (easy.get() == nullptr) {
            return kHandleCreationFailed;
        }
        CURL* curl = easy.get();
        // A set-up failure is kept rather than returned, so options are still set and the transfer
        // is skipped below.
        CURLcode setUp = easy.secure(caFile, kLimits, m_debug);
        headers.list = curl_slist_append(nullptr, kContentTypeHeader);
        // The header allocation failure is reported only when nothing failed earlier, so the first
        // error wins.
        if (setUp == CURLE_OK && headers.list == nullptr) {
            setUp = CURLE_OUT_OF_MEMORY;
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // POSTFIELDS does not copy the buffer, so body must outlive curl_easy_perform; as the
        // caller's reference, it does.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
        ResponseSink sink{&response, maxAnswerBytes};
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectResponse);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

        // A handle that could not be secured sends nothing and fails as a transfer would.
        const CURLcode performed = setUp != CURLE_OK ? setUp : curl_easy_perform(curl);
        // Checked before performed because the callback's 0 also makes curl_easy_perform fail; in
        // the other order an oversized answer would read as a transfer failure.
        if (sink.tooLarge) {
            LOG_TRACE("Inside function CHttpClient::Posts() the answer is larger than %zu bytes",
                      maxAnswerBytes);
            result = kResponseFormatError;
        } else if (performed != CURLE_OK) {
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
