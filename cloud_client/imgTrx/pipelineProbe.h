// Test-only: a hook the pipeline's workers call at a few named points of their work, so a test
// can hand over deterministically (hold a worker mid-job, notify it at an exact moment). Not API:
// the library does not export it, and nothing but tests installs a probe.
//
// Points: "compress.file" before each file of a compress pass (before the restart check),
// "compress.saving" once a pass has taken the record its pack will carry, "compress.partial" once
// the pack's first bytes are on disk under its temporary name, "compress.written" once
// the pack is on disk, "compress.inserted" once its row is queued; "upload.credentials" once the
// storage credentials arrived, "upload.stored" once the object store holds the pack,
// "upload.registered" once the cloud registered it, "upload.deleteQueued" once its removal is
// queued, "upload.updated" once its upload row is marked done; "delete.row" before each removal,
// "delete.removed" once the file is gone, "delete.unqueued" once its removal row is gone.
// Every point after a durable step lets a crash test stop the process exactly between two steps;
// docs/upload-queue.md has the steps and what a crash between them leaves.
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
