/*
 * Reports whether stdout is a terminal, using isatty on its descriptor.
 */
#include <unistd.h>

#include "progress.h"

namespace demo {

bool stdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace demo
