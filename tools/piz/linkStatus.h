// The status of a path without following a link at its end, with links seen on every platform:
// the C++ library of the Windows build does not tell a symbolic link or junction (a reparse
// point) from its target, so the Windows side asks the system itself.
#pragma once

#include <filesystem>
#include <system_error>

namespace piz {

std::filesystem::file_status linkStatus(const std::filesystem::path& path, std::error_code& error);

}  // namespace piz
