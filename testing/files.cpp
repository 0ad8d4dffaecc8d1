#include "test_support/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "file_open.h"

namespace test_support {

namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

// Reads in chunks rather than by the file's size, so a file that grows meanwhile (a log being
// written) still comes back whole up to the moment of reading.
template <typename Bytes>
Bytes readAll(const std::string& path, bool mayBeMissing = false) {
    errno = 0;
    const File file(openFile(path, "rb"));
    if (!file) {
        if (mayBeMissing && errno == ENOENT) {
            return Bytes();
        }
        fail("cannot open", path, errno);
    }
    Bytes content;
    char chunk[65536];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        content.insert(content.end(), chunk, chunk + count);
    }
    if (std::ferror(file.get()) != 0) {
        fail("cannot read", path, errno);
    }
    return content;
}

void writeAll(const std::string& path, const void* data, size_t size) {
    errno = 0;
    File file(openFile(path, "wb"));
    if (!file) {
        fail("cannot create", path, errno);
    }
    // An empty file's content may have no address at all, which fwrite must not be given.
    const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
    // Closing flushes, so only a successful close shows the bytes reached the file.
    if (std::fclose(file.release()) != 0 || !written) {
        fail("cannot write", path, errno);
    }
}

}  // namespace

std::string readFile(const std::string& path) {
    return readAll<std::string>(path);
}

std::vector<unsigned char> readBytes(const std::string& path) {
    return readAll<std::vector<unsigned char>>(path);
}

std::string readFileIfPresent(const std::string& path) {
    return readAll<std::string>(path, true);
}

void writeFile(const std::string& path, std::string_view content) {
    writeAll(path, content.data(), content.size());
}

void writeFile(const std::string& path, const std::vector<unsigned char>& content) {
    writeAll(path, content.data(), content.size());
}

}  // namespace test_support
