// Paths as the client holds them. Every path that reaches the client from outside (the working
// directory given to corvane_init, the paths in corvane.json) is read as UTF-8; bytes that are
// not valid UTF-8 are read in the system's ANSI code page on Windows, so a caller that passes
// ANSI text keeps working. Such text is made UTF-8 once, where it comes in, so everything inside
// (the settings record, the log, the queue's rows) holds UTF-8; the file system sees a path only
// through toFsPath.
#pragma once

#include <filesystem>
#include <string>

namespace corvane {

// Whether text is well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool isUtf8(const std::string& text);

// Platform layer: a path text from outside in the client's form. Windows: UTF-8 unchanged, any
// other text converted from the ANSI code page to UTF-8 (left as it is when it is not valid
// there either, so that opening it fails rather than naming another file). POSIX, where a path
// is bytes: unchanged.
std::string pathTextFromOutside(const std::string& text);

// Platform layer: the text of a folder as the system names it, so that steps can be put after it.
// Windows drops the spaces and dots that end the last step of a path (a folder made as "Eye Host "
// is "Eye Host"), but not those of a step with more after it: a working folder given with them
// would name no folder once "/Corvane.log" follows. Those are dropped here (separators after the
// step are kept; "." and ".." stay as they are). POSIX, where they are part of the name: unchanged.
std::string folderAsNamed(const std::string& text);

// Platform layer: the file system's path for a path text. Windows: UTF-8 read as UTF-8 and any
// other text in the ANSI code page (rows written by earlier versions hold ANSI bytes); a path too
// long for the system's plain form is given in its extended-length form; text valid in neither
// gives an empty path, which every operation refuses. POSIX: the bytes.
std::filesystem::path toFsPath(const std::string& text);

// Platform layer: the path text SQLite is to open for path (SQLite takes UTF-8), and the name of
// the SQLite file layer that opens it (null: the default). Windows: a path too long for the plain
// form goes in its extended-length form to the layer that takes such paths.
struct DatabaseLocation {
    std::string path;
    const char* vfs = nullptr;
};
DatabaseLocation databaseLocation(const std::string& path);

}  // namespace corvane
