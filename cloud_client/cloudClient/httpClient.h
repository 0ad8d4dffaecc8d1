// The client's HTTPS transport: one POST of a JSON text per call, over libcurl's easy interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "cloudClient/httpsHandle.h"

namespace corvane {

class CHttpClient {
  public:
    // debug switches on libcurl's verbose mode and the trace of traceText on standard output.
    explicit CHttpClient(bool debug) : m_debug(debug) {}

    // POSTs body to url with the single header "Content-Type:application/json;charset=UTF-8" and
    // appends the response body to response. https only (any other scheme, or none, fails with
    // 539 before a byte is sent); certificate and host name are always verified; caFile, when
    // given, replaces the platform's trust store. Fresh connection per call.
    // An answer body past maxAnswerBytes is refused without reading the rest: 538, the
    // answer-format result. Returns 0 (status 200-206), 2 (no handle), 539 (transfer failed),
    // 540 (no status), 504 or 538.
    int Posts(const std::string& url, const std::string& body, std::string& response,
              const char* caFile, size_t maxAnswerBytes = kMaxApiAnswerBytes);

    // The largest real answer of the cloud API is a few KiB.
    static constexpr size_t kMaxApiAnswerBytes = 1024 * 1024;

  private:
    bool m_debug;
};

// The transport's process-wide state: libcurl's global set-up exists exactly as long as the
// manager does.
class CHttpClientMgr {
  public:
    // Created on first use; libcurl's global state is complete before other threads see it.
    static CHttpClientMgr* instance();
    // Ends libcurl's global state and destroys the manager; nothing when none exists. Must not
    // run while a request is in flight.
    static void release();

    // A new client with its debug trace off, owned by the caller until destroyClient.
    CHttpClient* createClient();
    // Destroys the client and sets the pointer to null; a null pointer is left alone.
    void destroyClient(CHttpClient*& client);

  private:
    CHttpClientMgr() = default;
    static std::atomic<CHttpClientMgr*> s_instance;
    static std::mutex s_creationLock;
};

}  // namespace corvane
