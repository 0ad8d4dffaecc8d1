/*
 * Holds the installed test probe in an atomic pointer and forwards each named pipeline point to
 * its callback.
 */
#include "imgTrx/pipelineProbe.h"

#include <atomic>

namespace corvane {

namespace {
std::atomic<const testing_only::PipelineProbe*> s_probe{nullptr};
}  // namespace

void testing_only::setPipelineProbe(const PipelineProbe* probe) {
    s_probe = probe;
}

void detail::probePipeline(const char* point) {
    // Loaded once, so check and call use one probe.
    const testing_only::PipelineProbe* probe = s_probe;
    if (probe != nullptr && probe->reached != nullptr) {
        probe->reached(point, probe->context);
    }
}

}  // namespace corvane
