/*
 * Writes stage progress to the console and the run's summary, either as a table or as JSON. A
 * Progress object is driven per stage: begin, then any number of updates, then end with the
 * stage's report. Terminal mode rewrites one line in place, line mode prints at most one line per
 * half second, and silent mode keeps stdout free and reports only failures, on stderr.
 * printSummary and printJson then format the collected reports on stdout.
 */
#include "progress.h"

#include <cstdio>

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;
// Minimum spacing between printed lines in kLines mode; updates that arrive sooner are dropped,
// not queued.
constexpr auto kLineInterval = std::chrono::milliseconds(500);

// Six significant digits: 1.234567 gives "1.23457" and 0.00001 gives "1e-05", both valid JSON
// numbers.
std::string jsonNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

void Progress::begin(const std::string& stage) {
    m_stage = stage;
    // Clearing the last line's time keeps the previous stage's last line from holding back this
    // stage's "starting" line.
    m_lastLine = Clock::time_point{};
    update("starting");
}

void Progress::update(const std::string& text) {
    // kSilent matches neither branch, so updates print nothing in that mode.
    if (m_mode == Mode::kTerminal) {
        // \033[K clears what a longer earlier text left on the line.
        std::printf("\r\033[K[%s] %s", m_stage.c_str(), text.c_str());
        // The text ends without a newline, so it must be flushed to appear at once.
        std::fflush(stdout);
    } else if (m_mode == Mode::kLines) {
        const Clock::time_point now = Clock::now();
        // Measured from the last printed line: with a line at 0 ms, updates at 200 and 600 ms
        // print only the one at 600.
        if (now - m_lastLine >= kLineInterval) {
            std::printf("[%s] %s\n", m_stage.c_str(), text.c_str());
            std::fflush(stdout);
            // The time moves only when a line is printed, so dropped updates never push the next
            // line back.
            m_lastLine = now;
        }
    }
}

void Progress::end(const StageReport& report) {
    // Silent mode leaves stdout to the JSON summary, so success is not announced and a failure
    // goes to stderr.
    if (m_mode == Mode::kSilent) {
        if (!report.ok) {
            std::fprintf(stderr, "demo: %s failed: %s\n", report.stage.c_str(), report.why.c_str());
        }
        return;
    }
    if (m_mode == Mode::kTerminal) {
        // Wipes the in-place update line so the closing message replaces it.
        std::printf("\r\033[K");
    }
    if (report.ok) {
        std::printf("[%s] done in %.2f s\n", report.stage.c_str(), report.seconds);
    } else {
        std::printf("[%s] FAILED: %s\n", report.stage.c_str(), report.why.c_str());
    }
    std::fflush(stdout);
}

void printSummary(const std::vector<StageReport>& reports, const std::string& reportPath,
                  const std::string& keptDir) {
    // Columns are stage (10), description (50), time right-aligned (8) and figures, under a
    // 120-dash rule.
    std::printf("\n%-10s %-50s %8s  %s\n", "stage", "what it did", "time", "figures");
    std::printf("%s\n", std::string(120, '-').c_str());
    for (const StageReport& report : reports) {
        char time[16];
        std::snprintf(time, sizeof time, "%.2f s", report.seconds);
        std::string lead;
        // A failure reason takes the lead column ahead of any figure.
        if (!report.ok) {
            lead = "FAILED: " + report.why;
        } else if (!report.figures.empty()) {
            lead = report.figures[0].name + ": " + report.figures[0].text;
        }
        std::printf("%-10s %-50s %8s  %s\n", report.stage.c_str(), report.did.c_str(), time,
                    lead.c_str());
        // Continuation rows list the remaining figures: an ok stage with three figures adds rows
        // for figures 1 and 2, and a failed one adds all three, since its reason took the lead.
        for (size_t i = report.ok ? 1 : 0; i < report.figures.size(); ++i) {
            std::printf("%-10s %-50s %8s  %s: %s\n", "", "", "", report.figures[i].name.c_str(),
                        report.figures[i].text.c_str());
        }
    }
    // An empty path means there is nothing to show, and the line is left out.
    if (!reportPath.empty()) {
        std::printf("\nReport: %s\n", reportPath.c_str());
    }
    if (!keptDir.empty()) {
        std::printf("Working directory kept: %s\n", keptDir.c_str());
    }
}

void printJson(const std::vector<StageReport>& reports, const std::string& reportPath,
               const std::string& keptDir, bool ok) {
    // The whole document is built in one string and written with a single fputs.
    std::string out = "{\n  \"ok\": " + std::string(ok ? "true" : "false") + ",\n";
    out += "  \"report\": " + jsonText(reportPath) + ",\n";
    // The working directory is null when it was not kept, while the report path is always a
    // string, even when empty.
    out += "  \"workingDirectory\": " + (keptDir.empty() ? "null" : jsonText(keptDir)) + ",\n";
    out += "  \"stages\": [";
    for (size_t s = 0; s < reports.size(); ++s) {
        const StageReport& report = reports[s];
        // Every stage after the first is preceded by a comma.
        out += std::string(s == 0 ? "" : ",") + "\n    {\"stage\": " + jsonText(report.stage) +
               ", \"did\": " + jsonText(report.did) +
               ", \"seconds\": " + jsonNumber(report.seconds) +
               ", \"ok\": " + (report.ok ? "true" : "false");
        // "why" appears only on failed stages.
        if (!report.ok) {
            out += ", \"why\": " + jsonText(report.why);
        }
        out += ",\n     \"figures\": {";
        for (size_t i = 0; i < report.figures.size(); ++i) {
            const Figure& figure = report.figures[i];
            // Figures become an object keyed by name: numeric figures as JSON numbers, the others
            // as strings.
            out += std::string(i == 0 ? "" : ", ") + jsonText(figure.name) + ": " +
                   (figure.numeric ? jsonNumber(figure.value) : jsonText(figure.text));
        }
        out += "}}";
    }
    out += "\n  ]\n}\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace demo
