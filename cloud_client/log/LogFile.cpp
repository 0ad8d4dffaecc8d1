/*
 * Implements the process-wide log writer and its timestamps. open, close and write share one mutex
 * that guards the stream and the format buffer. write drops entries until open succeeds, and again
 * after close or a failed reopen. Each entry passes through writeWithCrLf, which turns every line
 * end into CR LF. escapeForLog and the timestamp functions need no lock, so log call sites can
 * prepare their arguments before the writer is locked.
 */
#include "log/LogFile.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "log/logPlatform.h"

namespace corvane {

// Only bytes below 0x20 and 0x7F are escaped: a line feed becomes "\x0A", and bytes 0x80 and above
// pass unchanged, so UTF-8 text stays readable.
std::string escapeForLog(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

CLogFile& CLogFile::instance() {
    static CLogFile writer;
    return writer;
}

int CLogFile::open(const std::string& directory, const std::string& fileName) {
    // Plain concatenation: directory must end with its own separator, or "/work" + "Corvane.log"
    // gives "/workCorvane.log".
    const std::string path = directory + fileName;
    std::lock_guard<std::mutex> guard(m_lock);
    // Closed before reopening so no stream leaks; if the new open fails, no file stays open and
    // later writes are dropped.
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // Binary mode with our own CR LF translation gives the same bytes as a text-mode stream on
    // Windows, on every platform.
    int error = 0;
    m_file = openLogFile(path, error);
    if (m_file != nullptr) {
        return 0;
    }
    char text[kOpenFailureTextSize];
    // The caller's directory may hold any byte; the text must stay one line.
    std::snprintf(text, sizeof text, "open file %s fail errno = %d reason = %s \n",
                  escapeForLog(path).c_str(), error, std::strerror(error));
    writeDebuggerOutput(text);
    writeDebuggerOutput("\n");
    return -1;
}

void CLogFile::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void CLogFile::write(const char* format, ...) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file == nullptr) {
        return;
    }
    std::memset(m_buffer, 0, sizeof m_buffer);
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the entry would have had, not what was stored.
    const int formatted = std::vsnprintf(m_buffer, sizeof m_buffer, format, arguments);
    va_end(arguments);
    // A negative result is a formatting error; the entry is dropped.
    if (formatted < 0) {
        return;
    }
    std::size_t length = static_cast<std::size_t>(formatted);
    // A 5000-byte entry is cut to the 4095 bytes vsnprintf stored before its terminator.
    if (length >= sizeof m_buffer) {
        length = sizeof m_buffer - 1;
    }
    writeWithCrLf(m_buffer, length);
    writeWithCrLf("\n", 1);
    // Write and flush errors (a full disk) are deliberately ignored: logging never fails a call.
    std::fflush(m_file);
}

// "a\nb" is written as "a", "\r\n", "b"; a last piece without "\n" gets no line end.
void CLogFile::writeWithCrLf(const char* text, std::size_t length) {
    const char* end = text + length;
    while (text < end) {
        const void* found = std::memchr(text, '\n', static_cast<std::size_t>(end - text));
        const char* lineEnd = found != nullptr ? static_cast<const char*>(found) : end;
        std::fwrite(text, 1, static_cast<std::size_t>(lineEnd - text), m_file);
        if (lineEnd == end) {
            break;
        }
        std::fwrite("\r\n", 1, 2, m_file);
        text = lineEnd + 1;
    }
}

void formatTimestampInto(std::chrono::system_clock::time_point moment,
                         char (&text)[kTimestampSize]) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(moment.time_since_epoch());
    // For -1500 ms, % and / truncate to -500 and -1; the correction below gives millis 500 and
    // seconds -2.
    auto millis = sinceEpoch.count() % 1000;
    auto seconds = sinceEpoch.count() / 1000;
    if (millis < 0) {  // moments before 1970 round towards the earlier second
        millis += 1000;
        seconds -= 1;
    }
    // Local time changes only with the second: each thread converts a second once.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::tm cachedLocal{};
    if (static_cast<std::time_t>(seconds) != cachedSecond) {
        toLocalTime(static_cast<std::time_t>(seconds), cachedLocal);
        cachedSecond = static_cast<std::time_t>(seconds);
    }
    const std::tm& local = cachedLocal;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    std::snprintf(text, kTimestampSize, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
}

std::string formatTimestamp(std::chrono::system_clock::time_point moment) {
    char text[kTimestampSize];
    formatTimestampInto(moment, text);
    return text;
}

std::string currentTimestamp() {
    return formatTimestamp(std::chrono::system_clock::now());
}

}  // namespace corvane
