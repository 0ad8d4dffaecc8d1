// The device module loaded as the host loads it, with the simulated tracking library laid out
// where the module looks for it, for the programs that time the gaze path from outside.
#pragma once

#include <memory>
#include <string>

#include "test_support/loaded_library.h"
#include "tesvion.h"
#include "trakora_api.h"

namespace test_support {

// One device object of a freshly loaded module, started, with the simulator's streaming off so
// that only the caller delivers gaze records: through `callback(record, context)`, as the
// tracking library's own thread would.
struct SimulatedDevice {
    // The simulator first: the module, loaded after it, is unloaded before it.
    std::unique_ptr<LoadedLibrary> simulator;
    std::unique_ptr<LoadedLibrary> module;
    Tesvion* device = nullptr;
    TrakoraGaze callback = nullptr;
    void* context = nullptr;
    unsigned char record[trakora::kGazeRecordSize] = {};  // a valid record from the simulator

    SimulatedDevice() = default;
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;
    ~SimulatedDevice() { close(); }

    // Copies the simulator (simulatorPath) to tesvion/Quorvex/ below dir, makes dir the current
    // directory, loads the simulator and the module (modulePath), creates, initialises and
    // starts one device and finds the gaze callback the module registered in the simulator's
    // call log. False, with the reason on stderr, when any of it fails.
    bool open(const std::string& dir, const std::string& modulePath,
              const std::string& simulatorPath);

    // Stops and releases the device, then unloads the module and the simulator. The current
    // directory stays where open() put it.
    void close();
};

}  // namespace test_support
