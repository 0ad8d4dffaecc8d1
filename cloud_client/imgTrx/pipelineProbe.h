// Test-only: a hook the pipeline's workers call at a few named points of their work, so a test
// can hand over deterministically (hold a worker mid-job, notify it at an exact moment). Not API:
// the library does not export it, and nothing but tests installs a probe.
//
// Points: "compress.file" before each file of a compress pass (before the restart check),
// "compress.saving" once a pass has taken the record its pack will carry, "delete.row" before each
// removal.
#pragma once

namespace corvane {
namespace testing_only {

struct PipelineProbe {
    void (*reached)(const char* point, void* context) = nullptr;
    void* context = nullptr;
};

// Installs probe (owned by the caller, who keeps it alive until it is removed), or removes it
// with null. Only while no worker runs.
void setPipelineProbe(const PipelineProbe* probe);

}  // namespace testing_only

namespace detail {
// Calls the installed probe, if any.
void probePipeline(const char* point);
}  // namespace detail

}  // namespace corvane
