// Processors without carry-less multiplication: the tables do all the work.
#include "ossClient/crc64.h"

namespace corvane {
namespace oss {

bool crc64XzFoldingAvailable() {
    return false;
}

uint64_t crc64XzFolding(uint64_t crc, const void* data, std::size_t length) {
    return crc64XzSlicing(crc, data, length);
}

}  // namespace oss
}  // namespace corvane
