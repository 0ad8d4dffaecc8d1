// The USB device interfaces from the system's device installer (SetupAPI).
// windows.h must come before setupapi.h.
#include <windows.h>

#include <setupapi.h>

#include "device_discovery.h"

namespace tesvion {
namespace platform {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE.
const GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The detail record is read through InterfaceDetail but filled by the system, so both layouts must
// have the same size.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == sizeof(InterfaceDetail),
              "our detail layout mirrors the system's");

}  // namespace

// The list handle and the interface chosen by the latest enumerate call; getDetail reads whichever
// interface that call selected, so enumerate must come first.
struct UsbInterfaceSet::State {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA selected = {};
};

UsbInterfaceSet::UsbInterfaceSet() : state_(std::make_unique<State>()) {
    // Only present interfaces of the USB device class are listed; on failure the handle stays
    // INVALID_HANDLE_VALUE, which valid() reports and the destructor skips.
    state_->set = SetupDiGetClassDevsW(&kUsbDeviceInterfaceClass, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

UsbInterfaceSet::~UsbInterfaceSet() {
    if (state_->set != INVALID_HANDLE_VALUE) {
        SetupDiDestroyDeviceInfoList(state_->set);
    }
}

bool UsbInterfaceSet::valid() const {
    return state_->set != INVALID_HANDLE_VALUE;
}

bool UsbInterfaceSet::enumerate(uint32_t index) {
    // The record is cleared and its size field set before every call, since the system checks that
    // size; past the last interface the call returns FALSE.
    state_->selected = {};
    state_->selected.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    return SetupDiEnumDeviceInterfaces(state_->set, nullptr, &kUsbDeviceInterfaceClass, index,
                                       &state_->selected) != FALSE;
}

bool UsbInterfaceSet::getDetail(void* detail, uint32_t size) {
    // No required-size output is asked for, so a record larger than `size` simply makes the call
    // fail.
    return SetupDiGetDeviceInterfaceDetailW(state_->set, &state_->selected,
                                            static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail),
                                            size, nullptr, nullptr) != FALSE;
}

// GMEM_ZEROINIT gives the zero-filled block the header promises; it must be released with
// freeDetailBuffer.
void* allocateDetailBuffer(uint32_t size) {
    return GlobalAlloc(GMEM_ZEROINIT, size);
}

void freeDetailBuffer(void* buffer) {
    GlobalFree(buffer);
}

}  // namespace platform
}  // namespace tesvion
