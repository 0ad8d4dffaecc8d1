/*
 * On Windows, libcurl is always told to use the native store.
 */
#include "cloudClient/systemTrust.h"

namespace corvane {

bool systemTrustNeedsNativeStore() {
    return true;
}

}  // namespace corvane
