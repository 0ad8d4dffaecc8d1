#include <limits.h>

#include "test_host.h"

namespace testhost {

// A process may enter directories of any depth; getcwd reports up to PATH_MAX characters.
size_t longestCurrentDirectory() {
    return PATH_MAX - 1;
}

}  // namespace testhost
