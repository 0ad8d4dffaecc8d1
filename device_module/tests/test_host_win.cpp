#include <windows.h>

#include "test_host.h"

namespace testhost {

// The current directory is kept with a trailing backslash and its terminator in MAX_PATH
// characters (unless the process opted into long paths, which the tests do not).
size_t longestCurrentDirectory() {
    return MAX_PATH - 2;
}

struct FileSizeLimit::Saved {};

FileSizeLimit::FileSizeLimit(size_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace testhost
