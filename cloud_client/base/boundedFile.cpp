#include "base/boundedFile.h"

#include <algorithm>
#include <utility>

namespace corvane {

BoundedFileRead readOpenedRegularFile(long long size, std::size_t maxBytes,
                                      const ReadChunk& readChunk, std::string& content) {
    if (size < 0 || static_cast<unsigned long long>(size) > maxBytes) {
        return BoundedFileRead::kTooLarge;
    }
    // Room for the file as it is now, and one byte more: a file that grows while it is read is
    // told by that byte. Never the whole bound at once, which may be far larger than the file.
    const std::size_t limit = maxBytes + 1;
    std::string read(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t length = 0;
    while (length < limit) {
        if (length == read.size()) {
            read.resize(std::min(limit, read.size() * 2));
        }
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
