#include <windows.h>

#include "base/longPath_win.h"
#include "base/pathText.h"

namespace corvane {

std::string pathTextFromOutside(const std::string& text) {
    if (isUtf8(text)) {
        return text;
    }
    const std::wstring wide = widenText(ansiCodePage(), text);
    return wide.empty() ? text : utf8Text(wide);
}

std::string folderAsNamed(const std::string& text) {
    const std::size_t stepEnd = text.find_last_not_of("/\\");
    if (stepEnd == std::string::npos) {
        return text;
    }
    const std::size_t separator = text.find_last_of("/\\:", stepEnd);
    const std::size_t stepStart = separator == std::string::npos ? 0 : separator + 1;
    const std::string step = text.substr(stepStart, stepEnd + 1 - stepStart);
    const std::size_t kept = step.find_last_not_of(" .");
    if (step.find_first_not_of('.') == std::string::npos || kept == std::string::npos) {
        return text;  // "." or "..", or nothing but blanks and dots: not a name to trim
    }
    return text.substr(0, stepStart + kept + 1) + text.substr(stepEnd + 1);
}

std::filesystem::path toFsPath(const std::string& text) {
    return std::filesystem::path(systemPath(text));
}

// SQLite reads its file names as UTF-8 and its "win32-longpath" layer takes the extended-length
// form, which its default layer would refuse past MAX_PATH.
DatabaseLocation databaseLocation(const std::string& path) {
    const std::wstring wide = widenPath(path);
    if (wide.empty()) {
        return DatabaseLocation{path, nullptr};
    }
    if (wide.size() >= kLongPathFrom) {
        const std::wstring extended = extendedLengthPath(wide);
        if (!extended.empty()) {
            return DatabaseLocation{utf8Text(extended), "win32-longpath"};
        }
    }
    return DatabaseLocation{utf8Text(wide), nullptr};
}

}  // namespace corvane
