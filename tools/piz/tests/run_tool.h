// Runs a program with arguments (no shell in between) and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace piz_test {

struct ToolRun {
    int status = -1;     // exit status; -1 when it did not exit normally
    std::string output;  // stdout and stderr together
};

ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace piz_test
