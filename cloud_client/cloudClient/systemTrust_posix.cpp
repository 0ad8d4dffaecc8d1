/*
 * On POSIX, OpenSSL's default locations already are the system store.
 */
#include "cloudClient/systemTrust.h"

namespace corvane {

bool systemTrustNeedsNativeStore() {
    return false;
}

}  // namespace corvane
