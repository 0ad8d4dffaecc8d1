#include <windows.h>

#include "linkStatus.h"

namespace piz {

// A reparse point at path (a symbolic link, a junction) is reported as a link whatever it leads
// to; anything else as the C++ library sees it.
std::filesystem::file_status linkStatus(const std::filesystem::path& path, std::error_code& error) {
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error.clear();
        return std::filesystem::file_status(std::filesystem::file_type::symlink);
    }
    return status;
}

}  // namespace piz
