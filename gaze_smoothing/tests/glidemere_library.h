// Loads the built libGlidemere.so the way an application does and hands out optimizer objects.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "glidemere/gaze_optimize_api.h"
#include "test_support/expect_function.h"
#include "test_support/loaded_library.h"

namespace glidemere_test {

class GlidemereLibrary {
  public:
    using Create = smooth::GazeOptimizeAPI* (*)();
    using Destroy = void (*)(smooth::GazeOptimizeAPI*);
    using Versions = const char* (*)();

    // One load for the whole test binary, kept to the end like a library an application keeps.
    static GlidemereLibrary& instance() {
        static GlidemereLibrary library;
        return library;
    }

    bool loaded() const { return create != nullptr && destroy != nullptr && versions != nullptr; }

    Create create = nullptr;
    Destroy destroy = nullptr;
    Versions versions = nullptr;

  private:
    GlidemereLibrary() : library_(GLIDEMERE_PATH) {
        if (!library_.loaded()) {
            ADD_FAILURE() << GLIDEMERE_PATH << ": " << library_.error();
            return;
        }
        create = test_support::expectFunction<Create>(library_, "CreatGazeOptimize");
        destroy = test_support::expectFunction<Destroy>(library_, "DestroyGazeOptimize");
        versions = test_support::expectFunction<Versions>(library_, "getVersions");
    }

    test_support::LoadedLibrary library_;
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
