// What the chain's parts hand to each other, and the per-step report they all print through.
#pragma once

#include <memory>
#include <string>

#include "host_system.h"

namespace user_folders {

// One line per step on standard output, printed as the step ends, so that a run that hangs or
// crashes still shows how far it came.
class StepReport {
  public:
    void ok(const std::string& step, const std::string& detail = std::string());
    void failed(const std::string& step, const std::string& why);
    int failures() const { return failures_; }
    int steps() const { return steps_; }

  private:
    int failures_ = 0;
    int steps_ = 0;
};

struct ChainContext {
    StepReport report;
    std::string privateFolder;  // the run's own temporary folder (ASCII), holding the case's
    std::string folder;         // the case's folder as the host names it (given to the client)
    std::string resolved;       // the same folder as the system resolves that name

    // The host's own load of the simulated tracker laid out in the case folder: the module's
    // load of the same file shares it, and its call log tells what the module did.
    std::unique_ptr<Library> tracker;
    std::string deviceModule, cloudClient;  // the copies in the case folder

    std::string coefficients;  // coe.dat as the module wrote it; empty when it did not
    size_t eyeImages = 0;      // images below "armeabi" when the client is told
};

// The parts of the chain, in order; each reports its own steps.
// Makes the case folder, lays out the host and the tracker in it and enters it.
bool setUpFolder(ChainContext& context, const std::string& caseFolder,
                 const std::string& deviceModule, const std::string& cloudClient,
                 const std::string& trackingLibrary);
void runDeviceSteps(ChainContext& context);
void runCloudSteps(ChainContext& context);

// path + separator + name, in the platform's separator.
std::string joined(const std::string& path, const std::string& name);

}  // namespace user_folders
