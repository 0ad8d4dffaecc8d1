/*
 * Binds the simulator's control functions by name from the library loaded at the given path, and
 * builds the test fixture. The fixture's members start in declaration order: the module folder is
 * laid out in the temporary directory with the simulator copied in as the tracking library, then
 * that directory becomes current so the module finds the folder below it, then the simulator is
 * loaded from that same copy. Streaming is then switched off and one device object is created. The
 * destructor stops and releases the device while the module is still loaded.
 */
#include "sim_host.h"

#include "trakora_api.h"

namespace testhost {

// When the library does not load, every function pointer keeps its null default, so callers must
// check loaded() before calling any of them.
Simulator::Simulator(const std::string& path) : library_(path) {
    if (!library_.loaded()) {
        return;
    }
    reset = library_.function<decltype(reset)>("trakoraSimReset");
    setStreaming = library_.function<decltype(setStreaming)>("trakoraSimSetStreaming");
    setRateHz = library_.function<decltype(setRateHz)>("trakoraSimSetRateHz");
    deliveredCount = library_.function<decltype(deliveredCount)>("trakoraSimDeliveredCount");
    injectRecord = library_.function<decltype(injectRecord)>("trakoraSimInjectRecord");
    makeRecord = library_.function<decltype(makeRecord)>("trakoraSimMakeRecord");
    setPointDelayMs = library_.function<decltype(setPointDelayMs)>("trakoraSimSetPointDelayMs");
    setPointOrder = library_.function<decltype(setPointOrder)>("trakoraSimSetPointOrder");
    holdPoint = library_.function<decltype(holdPoint)>("trakoraSimHoldPoint");
    callCount_ = library_.function<decltype(callCount_)>("trakoraSimCallCount");
    getCall_ = library_.function<decltype(getCall_)>("trakoraSimGetCall");
    getCallBlock_ = library_.function<decltype(getCallBlock_)>("trakoraSimGetCallBlock");
}

std::vector<TrakoraSimCall> Simulator::calls() const {
    // The vector is sized from the simulator's call count and filled slot by slot by index.
    std::vector<TrakoraSimCall> result(static_cast<size_t>(callCount_()));
    for (size_t i = 0; i < result.size(); ++i) {
        getCall_(static_cast<int>(i), &result[i]);
    }
    return result;
}

std::vector<std::string> Simulator::callNames() const {
    std::vector<std::string> names;
    for (const TrakoraSimCall& call : calls()) {
        names.emplace_back(call.name);
    }
    return names;
}

std::vector<unsigned char> Simulator::callBlock(int index) const {
    // The buffer starts at the full block size; a negative count from the simulator leaves an
    // empty block.
    std::vector<unsigned char> block(trakora::kCoefficientBlockSize);
    const int copied = getCallBlock_(index, block.data(), static_cast<int>(block.size()));
    block.resize(copied < 0 ? 0 : static_cast<size_t>(copied));
    return block;
}

// The device object belongs to module_; the Module destructor deletes it after this fixture's
// destructor body has run.
SimulatorTest::SimulatorTest()
    : moduleFolder_(layOutModuleFolder(dir_.path(), TRAKORA_SIM_PATH)),
      cwd_(dir_.path()),
      sim_(moduleFolder_ + kTrackingLibraryFileName) {
    if (sim_.loaded()) {
        // Turns streaming off, so records arrive only when a test injects them.
        sim_.setStreaming(0);
    }
    if (module_.loaded()) {
        device_ = module_.create();
    }
}

SimulatorTest::~SimulatorTest() {
    // Stop the simulator's threads before the module (and its callbacks) goes away.
    if (device_ != nullptr) {
        // Stop comes before Release, so no simulator thread calls back into a released device.
        device_->Stop();
        device_->Release();
    }
}

}  // namespace testhost
