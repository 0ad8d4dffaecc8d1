#include "base/boundedFile.h"

#include <utility>

namespace corvane {

BoundedFileRead readOpenedRegularFile(long long size, std::size_t maxBytes,
                                      const ReadChunk& readChunk, std::string& content) {
    if (size < 0 || static_cast<unsigned long long>(size) > maxBytes) {
        return BoundedFileRead::kTooLarge;
    }
    // The file may grow while it is read: one byte past the bound is enough to tell.
    std::string read(maxBytes + 1, '\0');
    std::size_t length = 0;
    while (length < read.size()) {
        const long long count = readChunk(&read[length], read.size() - length);
        if (count < 0) {
            return BoundedFileRead::kUnreadable;
        }
        if (count == 0) {
            break;
        }
        length += static_cast<std::size_t>(count);
    }
    if (length > maxBytes) {
        return BoundedFileRead::kTooLarge;
    }
    read.resize(length);
    content = std::move(read);
    return BoundedFileRead::kRead;
}

}  // namespace corvane
