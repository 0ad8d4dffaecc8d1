// Figures of the console's own process for the page and the tests.
#pragma once

namespace console {

// Open descriptors (on Windows: handles) of this process; -1 when unknown.
long openDescriptors();
// Resident memory (on Windows: the working set) of this process in bytes; -1 when unknown.
long long residentBytes();
// The process's id as the system shows it.
long processId();

}  // namespace console
