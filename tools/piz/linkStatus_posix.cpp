/*
 * On POSIX, symlink_status already reports a link as a link, so it is returned as is.
 */
#include "linkStatus.h"

namespace piz {

std::filesystem::file_status linkStatus(const std::filesystem::path& path, std::error_code& error) {
    return std::filesystem::symlink_status(path, error);
}

}  // namespace piz
