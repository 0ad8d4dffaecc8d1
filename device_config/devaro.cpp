#include "devaro.h"

namespace {

// The one implementation behind the four entry points whose arguments are not ours to read.
// They are variadic so that any caller's argument list is accepted: the caller cleans up its
// own arguments, and nothing here touches them.
int acceptAndIgnore() {
    return 0;
}

}  // namespace

extern "C" {

int FindDevice(bool* first, bool* second) {
    if (first != nullptr) {
        *first = true;
    }
    if (second != nullptr) {
        *second = true;
    }
    return 0;
}

int GetFirmwareVersion(...) {
    return acceptAndIgnore();
}

int GetSerialNumber(...) {
    return acceptAndIgnore();
}

int PeriodicPowerSignal(...) {
    return acceptAndIgnore();
}

int RegisterFirmwareUpdateCallback(...) {
    return acceptAndIgnore();
}

}  // extern "C"
