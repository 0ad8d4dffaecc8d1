#include "test_host.h"

#include <filesystem>

#include "tesvion_sample.h"

namespace fs = std::filesystem;

namespace testhost {

std::string layOutModuleFolder(const std::string& root, const std::string& trackingLibrary) {
    const fs::path folder = fs::u8path(root) / "tesvion" / "Quorvex";
    fs::create_directories(folder / "tools");
    if (!trackingLibrary.empty()) {
        fs::copy_file(fs::u8path(trackingLibrary), folder / kTrackingLibraryFileName);
    }
    return folder.u8string() + kSeparator;
}

std::string moduleFolderBelow(const std::string& root) {
    return root + kSeparator + "tesvion" + kSeparator + "Quorvex" + kSeparator;
}

Module::Module() : library_(TESVION_LIBRARY_PATH) {
    createTesvion_ = library_.function<decltype(createTesvion_)>("CreateTesvion");
    validateDevice_ = library_.function<decltype(validateDevice_)>("ValidateDevice");
    getErrorMessage_ = library_.function<decltype(getErrorMessage_)>("GetErrorMessage");
}

// A host that loads the module at run time cannot link the module's type information, which
// the undefined-behaviour sanitizer's dynamic type check of the downcast below would need.
[[gnu::no_sanitize("vptr")]] Module::~Module() {
    // The host owns its device objects. It knows them only as Tesvion, which has no virtual
    // destructor, so it destroys them the way the module built them.
    for (Tesvion* device : devices_) {
        delete static_cast<TesvionSample*>(device);
    }
}

Tesvion* Module::create() {
    Tesvion* device = createTesvion_();
    devices_.push_back(device);
    return device;
}

}  // namespace testhost
