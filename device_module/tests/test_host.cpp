#include "test_host.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tesvion_sample.h"

namespace fs = std::filesystem;

namespace testhost {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tesvion-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

CurrentDirectory::CurrentDirectory(const std::string& directory)
    : previous_(fs::current_path().string()) {
    fs::current_path(directory);
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

std::string layOutModuleFolder(const std::string& root, const std::string& trackingLibrary) {
    const fs::path folder = fs::path(root) / "tesvion" / "Quorvex";
    fs::create_directories(folder / "tools");
    if (!trackingLibrary.empty()) {
        fs::copy_file(trackingLibrary, folder / "libTRAKORA.so");
    }
    return folder.string() + "/";
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    return fs::exists(path);
}

Module::Module() {
    handle_ = dlopen(TESVION_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        return;
    }
    createTesvion_ = reinterpret_cast<Tesvion* (*)()>(dlsym(handle_, "CreateTesvion"));
    validateDevice_ = reinterpret_cast<int (*)(bool*)>(dlsym(handle_, "ValidateDevice"));
    getErrorMessage_ = reinterpret_cast<std::string (*)(int)>(dlsym(handle_, "GetErrorMessage"));
}

Module::~Module() {
    // The host owns its device objects. It knows them only as Tesvion, which has no virtual
    // destructor, so it destroys them the way the module built them.
    for (Tesvion* device : devices_) {
        delete static_cast<TesvionSample*>(device);
    }
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

Tesvion* Module::create() {
    Tesvion* device = createTesvion_();
    devices_.push_back(device);
    return device;
}

Library::Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

Library::~Library() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void* Library::symbol(const char* name) const {
    return dlsym(handle_, name);
}

}  // namespace testhost
