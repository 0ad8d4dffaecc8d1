#include "CertMgr/linkedLibraries.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include "CertMgr/CCertMgr.h"

namespace corvane {

bool beginLinkedLibraries() {
    // The first initialisation decides for every later one (libcurl's included): no exit handler
    // in the process-wide table, which would outlive an unloaded library, and no configuration
    // file, which OpenSSL would otherwise look for in a folder fixed when it was built and which
    // can load modules of code into the caller's process.
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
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
