// The USB devices from sysfs, each given the interface path the system's device installer would
// report for it: \\?\usb#vid_VVVV&pid_PPPP#INSTANCE#{usb device class}. The instance is the
// device's serial number, or its sysfs name when it has none. Devices are taken in name order.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_discovery.h"

namespace tesvion {
namespace platform {

namespace {

constexpr char kUsbDeviceInterfaceClass[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The sysfs root; tests point it at a tree of their own.
std::string sysfsRoot() {
    const char* root = std::getenv("TESVION_SYSFS_ROOT");
    return (root != nullptr && root[0] != '\0') ? std::string(root) : std::string("/sys");
}

// The first line of a sysfs attribute, without its line end; false when unreadable.
bool readAttribute(const std::string& path, std::string& value) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    value.clear();
    char chunk[256];
    bool endOfLine = false;
    while (!endOfLine && std::fgets(chunk, sizeof chunk, file) != nullptr) {
        value += chunk;
        endOfLine = !value.empty() && value.back() == '\n';
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    return ok;
}

int notDotEntry(const dirent* entry) {
    return std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
}

}  // namespace

struct UsbInterfaceSet::State {
    bool listed = false;
    std::string paths;  // one interface path per line
    std::string selected;
};

UsbInterfaceSet::UsbInterfaceSet() : state_(std::make_unique<State>()) {
    const std::string devices = sysfsRoot() + "/bus/usb/devices/";
    dirent** entries = nullptr;
    const int count = scandir(devices.c_str(), &entries, notDotEntry, alphasort);
    if (count < 0) {
        return;
    }
    // Interfaces of a device (e.g. "1-1:1.0") have no vendor and product and are skipped.
    for (int i = 0; i < count; ++i) {
        const std::string name = entries[i]->d_name;
        std::free(entries[i]);
        const std::string device = devices + name + "/";
        std::string vendor, product, serial;
        if (!readAttribute(device + "idVendor", vendor) ||
            !readAttribute(device + "idProduct", product)) {
            continue;
        }
        if (!readAttribute(device + "serial", serial) || serial.empty()) {
            serial = name;
        }
        state_->paths += "\\\\?\\usb#vid_" + vendor + "&pid_" + product + "#" + serial + "#" +
                         kUsbDeviceInterfaceClass + "\n";
    }
    std::free(entries);
    state_->listed = true;
}

UsbInterfaceSet::~UsbInterfaceSet() = default;

bool UsbInterfaceSet::valid() const {
    return state_->listed;
}

bool UsbInterfaceSet::enumerate(uint32_t index) {
    size_t begin = 0;
    for (uint32_t line = 0; line < index; ++line) {
        begin = state_->paths.find('\n', begin);
        if (begin == std::string::npos) {
            return false;
        }
        ++begin;
    }
    const size_t end = state_->paths.find('\n', begin);
    if (end == std::string::npos) {
        return false;
    }
    state_->selected = state_->paths.substr(begin, end - begin);
    return true;
}

bool UsbInterfaceSet::getDetail(void* detail, uint32_t size) {
    return storeInterfaceDetail(state_->selected, detail, size);
}

void* allocateDetailBuffer(uint32_t size) {
    return std::calloc(1, size);
}

void freeDetailBuffer(void* buffer) {
    std::free(buffer);
}

}  // namespace platform
}  // namespace tesvion
