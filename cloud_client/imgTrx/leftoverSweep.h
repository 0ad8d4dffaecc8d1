// What a crash of the process can leave between two durable steps of the pipeline, swept at start
// before any worker runs, so nothing it leaves stays for good:
//   - a partial pack ("*.piz.part"): the process ended while writing it;
//   - a pack no queue row names: the process ended between writing it and queuing it (its images
//     are still in the collection folder and go into the next pack);
//   - an uploaded row (flag 1) without a removal row whose file is gone: the process ended
//     between deleting the two rows of a removed pack.
// A removal row whose file is gone is the delete worker's: it counts as removed there.
#pragma once

#include <string>

namespace corvane {

// Sweeps the pack folder (working directory + access key) and the queue. Only regular files named
// like packs are removed, and only when both queue tables could be read; a pack counts as named
// when any row names a file of the same name, so a working directory spelt differently from the
// run that queued it never makes a queued pack look unnamed. Logs each removal.
void sweepCrashLeftovers(const std::string& packFolder);

}  // namespace corvane
