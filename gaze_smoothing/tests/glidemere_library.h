// Loads the built libGlidemere.so the way an application does and hands out optimizer objects.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "glidemere/gaze_optimize_api.h"

namespace glidemere_test {

class GlidemereLibrary {
  public:
    using Create = smooth::GazeOptimizeAPI* (*)();
    using Destroy = void (*)(smooth::GazeOptimizeAPI*);
    using Versions = const char* (*)();

    // One load for the whole test binary; never unloaded, like a library an application keeps.
    static GlidemereLibrary& instance() {
        static GlidemereLibrary library;
        return library;
    }

    bool loaded() const { return create != nullptr && destroy != nullptr && versions != nullptr; }

    Create create = nullptr;
    Destroy destroy = nullptr;
    Versions versions = nullptr;

  private:
    GlidemereLibrary() {
        handle_ = dlopen(GLIDEMERE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << "dlopen: " << dlerror();
            return;
        }
        create = reinterpret_cast<Create>(dlsym(handle_, "CreatGazeOptimize"));
        destroy = reinterpret_cast<Destroy>(dlsym(handle_, "DestroyGazeOptimize"));
        versions = reinterpret_cast<Versions>(dlsym(handle_, "getVersions"));
    }

    void* handle_ = nullptr;
};

struct OptimizerDeleter {
    void operator()(smooth::GazeOptimizeAPI* optimizer) const {
        GlidemereLibrary::instance().destroy(optimizer);
    }
};
using Optimizer = std::unique_ptr<smooth::GazeOptimizeAPI, OptimizerDeleter>;

inline Optimizer makeOptimizer() {
    GlidemereLibrary& library = GlidemereLibrary::instance();
    if (!library.loaded()) {
        ADD_FAILURE() << "libGlidemere.so did not load";
        return Optimizer();
    }
    return Optimizer(library.create());
}

// Unused arguments of configure, named for readability at the call sites.
constexpr float kIgnored = 0.0f;

}  // namespace glidemere_test
