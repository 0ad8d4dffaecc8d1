// What corvane_unload_child and the test that runs it agree on.
#pragma once

namespace unload_child {

// The exit status of a run that passed every step; any other status names the failed step. Not
// 0, which wine reports for a process that faulted while exiting.
constexpr int kCleanRunCode = 42;
// The last line of the report, written by the process's first exit handler.
constexpr char kExitHandlersDone[] = "exit handlers done";

}  // namespace unload_child
