// The demo's output: a live line per stage while it runs, then the summary table, or the same
// summary as JSON for machines.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "demo_context.h"
#include "test_support/json_text.h"

namespace demo {

class Progress {
  public:
    enum class Mode {
        kTerminal,  // one line per stage, rewritten in place
        kLines,     // plain lines, a few per stage, for logs and pipes
        kSilent,    // nothing: stdout carries only the JSON summary
    };
    explicit Progress(Mode mode) : m_mode(mode) {}

    void begin(const std::string& stage);
    // The stage's current activity. Cheap to call often: plain lines are thinned out.
    void update(const std::string& text);
    // Closes the stage's line: done with its time, or failed with its reason (on stderr too when
    // silent).
    void end(const StageReport& report);

  private:
    Mode m_mode;
    std::string m_stage;
    std::chrono::steady_clock::time_point m_lastLine{};
};

using test_support::jsonText;

// Whether standard output is a terminal (platform file).
bool stdoutIsTerminal();

void printSummary(const std::vector<StageReport>& reports, const std::string& reportPath,
                  const std::string& keptDir);
void printJson(const std::vector<StageReport>& reports, const std::string& reportPath,
               const std::string& keptDir, bool ok);

}  // namespace demo
