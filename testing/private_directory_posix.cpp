#include <stdlib.h>

#include <filesystem>

#include "private_directory.h"

namespace test_support {

std::string createPrivateDirectory(const std::string& prefix) {
    // mkdtemp creates the directory with mode 0700.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace test_support
