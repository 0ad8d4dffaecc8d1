// The test host with the simulated tracking library laid out in a private working directory.
// The test loads the simulator by the same path as the module, so both see one instance and
// the test reaches the simulator's control functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_host.h"
#include "trakora_sim_control.h"

namespace testhost {

class Simulator {
  public:
    explicit Simulator(const std::string& path);
    bool loaded() const { return library_.loaded(); }

    std::vector<TrakoraSimCall> calls() const;
    std::vector<std::string> callNames() const;
    // The coefficient block recorded with call `index`.
    std::vector<unsigned char> callBlock(int index) const;

    void (*reset)() = nullptr;
    void (*setStreaming)(int) = nullptr;
    void (*setRateHz)(double) = nullptr;
    uint64_t (*deliveredCount)() = nullptr;
    int (*injectRecord)(const void*) = nullptr;
    void (*makeRecord)(void*) = nullptr;
    void (*setPointDelayMs)(int) = nullptr;
    void (*setPointOrder)(int) = nullptr;
    void (*holdPoint)(int, int) = nullptr;

  private:
    Library library_;
    int (*callCount_)() = nullptr;
    int (*getCall_)(int, TrakoraSimCall*) = nullptr;
    int (*getCallBlock_)(int, void*, int) = nullptr;
};

// A fresh module, one device object and the simulator in the current directory. Streaming is
// off unless a test turns it on, so records arrive only when injected.
class SimulatorTest : public ::testing::Test {
  protected:
    SimulatorTest();
    ~SimulatorTest() override;

    std::string toolsFolder() const { return moduleFolder_ + "tools" + kSeparator; }

    TempDir dir_;
    std::string moduleFolder_;
    CurrentDirectory cwd_;
    Simulator sim_;
    Module module_;
    Tesvion* device_ = nullptr;
};

}  // namespace testhost
