/*
 * Flushes the stream and then fsyncs its descriptor; rename replaces an existing target in one
 * step.
 */
#include <unistd.h>

#include <cstdio>

#include "base/fileReplace.h"

namespace corvane {

bool syncToDisk(std::FILE* stream) {
    return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace corvane
