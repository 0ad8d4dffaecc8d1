// Reading a small file that someone else placed, without trusting what the path leads to.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace corvane {

enum class BoundedFileRead {
    kRead,        // content holds the whole file
    kMissing,     // nothing at the path (a dangling link included)
    kNotRegular,  // a folder, a device, a pipe, a socket...
    kTooLarge,    // more than the bound
    kUnreadable,  // there, but opening or reading it failed
};

// Platform layer: reads the file at path into content when it is a regular file (a symbolic link
// to one is followed) of at most maxBytes bytes. Opening never blocks, so a pipe or a device at
// the path is refused at once instead of waited on or read without end.
BoundedFileRead readBoundedRegularFile(const std::string& path, std::size_t maxBytes,
                                       std::string& content);

// Reads at most size bytes into buffer: the count read, 0 at the end of the file, -1 on failure.
using ReadChunk = std::function<long long(char* buffer, std::size_t size)>;

// Shared by the platform layers, once they have opened a regular file and learned its size: reads
// it through readChunk into content, refusing it when the size, or what can actually be read (the
// file may grow meanwhile), is more than maxBytes.
BoundedFileRead readOpenedRegularFile(long long size, std::size_t maxBytes,
                                      const ReadChunk& readChunk, std::string& content);

}  // namespace corvane
