// Reading a small file that someone else placed, without trusting what the path leads to.
#pragma once

#include <cstddef>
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

}  // namespace corvane
