#include "CertMgr/linkedLibraries.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include "CertMgr/CCertMgr.h"

namespace corvane {

bool beginLinkedLibraries() {
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

void endLinkedLibrariesForThread() {
    OPENSSL_thread_stop();
}

void endLinkedLibraries() {
    if (CCertMgr::exists()) {
        return;
    }
    // libcurl's global state ended with the release; the queue database was closed there too.
    OPENSSL_cleanup();
    sqlite3_shutdown();
}

}  // namespace corvane
