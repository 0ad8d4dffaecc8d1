/*
 * Reports whether stdout is a terminal, using the runtime's _isatty on stdout's descriptor.
 */
#include <io.h>
#include <stdio.h>

#include "progress.h"

namespace demo {

bool stdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

}  // namespace demo
