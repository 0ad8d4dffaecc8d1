// Devaro quick start: the device-configuration calls. Linked against libDevaro directly; a
// caller may as well look the functions up with dlopen/dlsym.
#include <cstdio>

#include "devaro.h"

int main() {
    bool first = false;
    bool second = false;
    const int found = FindDevice(&first, &second);  // 0; both flags are now true
    const int firmware = GetFirmwareVersion();      // 0, writes nothing
    std::printf("FindDevice %d (%d, %d), GetFirmwareVersion %d\n", found, first, second, firmware);
    return found == 0 && first && second && firmware == 0 ? 0 : 1;
}
