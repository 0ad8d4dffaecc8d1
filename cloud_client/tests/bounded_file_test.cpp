// The bounded whole-file read that settings and identity files go through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "base/boundedFile.h"

namespace corvane {
namespace {

// The read loop both platforms share, fed by a file that changes under it: one that grows past
// the bound after its size was taken is refused, one that shrinks is read as it is, pieces of any
// size are joined, and a failed read is reported. Nothing is handed over unless all went well.
TEST(BoundedFile, TheReadLoopHoldsTheBoundWhateverTheFileDoes) {
    constexpr std::size_t kBound = 8;
    struct Case {
        const char* name;
        long long size;       // when the file was opened
        std::string bytes;    // what reading it then gives
        std::size_t piece;    // the most one read returns
        bool failAfterFirst;  // the second read fails
        BoundedFileRead expected;
        const char* content;  // afterwards
    } cases[] = {
        {"larger than the bound", 9, "123456789", 64, false, BoundedFileRead::kTooLarge, "before"},
        {"grows past the bound", 4, "123456789", 64, false, BoundedFileRead::kTooLarge, "before"},
        {"the bound, byte by byte", 8, "12345678", 1, false, BoundedFileRead::kRead, "12345678"},
        {"shrinks", 8, "1234", 3, false, BoundedFileRead::kRead, "1234"},
        {"empty", 0, "", 64, false, BoundedFileRead::kRead, ""},
        {"a read fails", 8, "12345678", 2, true, BoundedFileRead::kUnreadable, "before"},
    };
    for (const Case& c : cases) {
        std::size_t offset = 0;
        int reads = 0;
        const ReadChunk readChunk = [&](char* buffer, std::size_t size) -> long long {
            if (c.failAfterFirst && ++reads > 1) {
                return -1;
            }
            const std::size_t count = std::min({size, c.piece, c.bytes.size() - offset});
            std::memcpy(buffer, c.bytes.data() + offset, count);
            offset += count;
            return static_cast<long long>(count);
        };
        std::string content = "before";
        EXPECT_EQ(readOpenedRegularFile(c.size, kBound, readChunk, content), c.expected) << c.name;
        EXPECT_EQ(content, c.content) << c.name;
    }
}

}  // namespace
}  // namespace corvane
