#include "base/fileContents.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fileOpen.h"
#include "base/fileReplace.h"
#include "base/pathText.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

// Closes the stream however the operation ends.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openLogged(const std::string& path, const char* mode) {
    File file(openFile(path, mode));
    if (!file) {
        const int error = errno;
        LOG_TRACE("The file  %s can not be opened.rrno = %d reason = %s ",
                  escapeForLog(path).c_str(), error, std::strerror(error));
    }
    return file;
}

// The length from the end position of the file opened in text mode; -1 when it cannot be had.
int64_t textModeLength(const std::string& path) {
    File file = openLogged(path, "r");
    if (!file) {
        return -1;
    }
    // ftell answers in a long, which is 32 bits on Windows: a file past its range is told by
    // the file system, so it is refused as too large rather than misread.
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(toFsPath(path), error);
    if (!error && bytes > static_cast<std::uintmax_t>(LONG_MAX)) {
        return static_cast<int64_t>(std::min<std::uintmax_t>(bytes, INT64_MAX));
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return -1;
    }
    const long end = std::ftell(file.get());
    return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool writeAll(const std::string& path, const char* mode, const unsigned char* bytes,
              std::size_t length) {
    if (bytes == nullptr && length != 0) {
        return false;
    }
    File file = openLogged(path, mode);
    if (!file) {
        return false;
    }
    if (length != 0 && std::fwrite(bytes, 1, length, file.get()) != length) {
        return false;
    }
    // A write that only fails when the buffer reaches the disk shows up at close.
    return std::fclose(file.release()) == 0;
}

}  // namespace

WholeFileRead readWholeFile(const std::string& path, std::shared_ptr<unsigned char>& contents,
                            int32_t& length) {
    LOG_TRACE("getBinaryFileContents name = %s", escapeForLog(path).c_str());
    contents.reset();
    length = 0;
    const int64_t size = textModeLength(path);
    if (size < 0) {
        return WholeFileRead::kCannotOpen;
    }
    if (size > kMaxReadableFileSize) {
        LOG_TRACE("getBinaryFileContents: the file %s is too large to be read",
                  escapeForLog(path).c_str());
        return WholeFileRead::kTooLarge;
    }
    File file = openLogged(path, "rb");
    if (!file) {
        return WholeFileRead::kCannotOpen;
    }
    const size_t count = static_cast<size_t>(size);
    std::shared_ptr<unsigned char> bytes(new unsigned char[count == 0 ? 1 : count](),
                                         std::default_delete<unsigned char[]>());
    // Exactly the length the file had, and nothing after it: a file cut short or written to
    // while it is read is not taken for whole.
    if ((count != 0 && std::fread(bytes.get(), 1, count, file.get()) != count) ||
        std::fgetc(file.get()) != EOF || std::ferror(file.get()) != 0) {
        return WholeFileRead::kNotWhole;
    }
    if (count != 0) {
        contents = std::move(bytes);
        length = static_cast<int32_t>(count);
    }
    return WholeFileRead::kRead;
}

std::shared_ptr<unsigned char> getBinaryFileContents(const std::string& path, int32_t& length) {
    std::shared_ptr<unsigned char> contents;
    readWholeFile(path, contents, length);
    return contents;
}

bool putBinaryFileContents(const std::string& path, const unsigned char* bytes,
                           std::size_t length) {
    return writeAll(path, "wb+", bytes, length);
}

bool replaceBinaryFileContents(const std::string& path, const unsigned char* bytes,
                               std::size_t length) {
    if (bytes == nullptr && length != 0) {
        return false;
    }
    const std::string temporary = path + ".tmp";
    File file = openLogged(temporary, "wb");
    if (!file) {
        return false;  // whatever holds the temporary name is not ours to remove
    }
    bool written = (length == 0 || std::fwrite(bytes, 1, length, file.get()) == length) &&
                   syncToDisk(file.get());
    written = std::fclose(file.release()) == 0 && written;
    if (written && replaceFile(temporary, path)) {
        return true;
    }
    LOG_TRACE("The file  %s can not be replaced: the new contents could not be written or moved in",
              escapeForLog(path).c_str());
    std::error_code ignored;
    std::filesystem::remove(toFsPath(temporary), ignored);
    return false;
}

bool appendBinaryFileContents(const std::string& path, const unsigned char* bytes,
                              std::size_t length) {
    return writeAll(path, "ab+", bytes, length);
}

}  // namespace corvane

namespace corvane {

bool isPackFileOf(const std::string& workingDir, const std::string& path) {
    static const std::string kExtension = ".piz";
    if (workingDir.empty() || path.size() <= workingDir.size() + kExtension.size() ||
        path.compare(0, workingDir.size(), workingDir) != 0 ||
        path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
        return false;
    }
    size_t start = workingDir.size();
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace corvane
