#include "cloudClient/systemTrust.h"

namespace corvane {

long systemTrustSslOptions() {
    return 0;
}

}  // namespace corvane
