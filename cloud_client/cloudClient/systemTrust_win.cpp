#include <curl/curl.h>

#include "cloudClient/systemTrust.h"

namespace corvane {

long systemTrustSslOptions() {
    return CURLSSLOPT_NATIVE_CA;
}

}  // namespace corvane
