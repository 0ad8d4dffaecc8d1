// Whole-file operations of the image pipeline: the ".mt" time file, the eye images and the image
// pack files. Paths are used as given (no directory is put in front); each call opens, works on
// and closes the file. A file that cannot be opened is logged as
// "The file  <path> can not be opened.rrno = <errno> reason = <text> ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane {

// The largest file the pipeline reads: every size in an image pack is below 2 GiB.
constexpr int64_t kMaxReadableFileSize = INT32_MAX;

// How reading a whole file ended.
enum class WholeFileRead {
    kRead,        // the whole file, as long as it was when the read began
    kCannotOpen,  // not there, not ours to read, or held by another handle without sharing
    kTooLarge,    // larger than kMaxReadableFileSize
    kNotWhole,    // the read failed, or the file shrank or grew while it was read
};

// Reads the whole file at path into contents, a zero-filled array of exactly length bytes (an
// array: release with delete[]). Anything but kRead leaves no data and length 0; so does an empty
// file, which is read whole.
WholeFileRead readWholeFile(const std::string& path, std::shared_ptr<unsigned char>& contents,
                            int32_t& length);

// readWholeFile's data alone: a file that cannot be read whole gives no data and length 0, as an
// empty file does.
std::shared_ptr<unsigned char> getBinaryFileContents(const std::string& path, int32_t& length);

// Creates or truncates the file and writes length bytes. True on success.
bool putBinaryFileContents(const std::string& path, const unsigned char* bytes, std::size_t length);

// Writes length bytes to a temporary file beside path ("<path>.tmp"), has them reach the disk and
// then puts that file in place of path in one step, so that a crash or a full disk half-way leaves
// the previous file whole. True on success; on failure the file at path is as it was.
bool replaceBinaryFileContents(const std::string& path, const unsigned char* bytes,
                               std::size_t length);

// Appends length bytes to the file, creating it when absent. True on success.
bool appendBinaryFileContents(const std::string& path, const unsigned char* bytes,
                              std::size_t length);

}  // namespace corvane

namespace corvane {

// Whether path names an image pack file inside workingDir (which ends in "/"): it begins with
// workingDir, ends in ".piz" and has no ".." step. The queue's paths are checked with it before a
// file is sent or removed, so a queue row can never make the pipeline read or delete anything
// else.
bool isPackFileOf(const std::string& workingDir, const std::string& path);

}  // namespace corvane
