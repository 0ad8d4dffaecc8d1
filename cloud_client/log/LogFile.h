// The client's trace log "Corvane.log": one process-wide writer, every entry flushed at once.
//
// Entry format (see docs/corvane-log-format.md): "[" timestamp " " source-file ":" line "]"
// message, then an empty line; every line end is stored as CR LF on every platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

// GCC checks against the C99 printf the client formats with (gnu_printf); plain "printf" means
// the system's own, which on Windows is the C run time's older one without %zu or %lld.
#if defined(__clang__)
#define CORVANE_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define CORVANE_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define CORVANE_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace corvane {

class CLogFile {
  public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kOpenFailureTextSize = 256;

    // The single writer, created on first use (thread-safe) and kept while the library is loaded.
    static CLogFile& instance();

    // Opens directory + fileName for writing, discarding earlier contents. A file that is already
    // open is closed first. Only a regular file is opened: a symbolic link, a pipe or a device at
    // the path fails the open. Returns 0, or -1 (after telling the debugger output why).
    int open(const std::string& directory, const std::string& fileName);
    void close();

    // Formats one entry and writes it followed by a line end; dropped when no file is open.
    // Entries longer than the buffer are cut at kBufferSize - 1 bytes. Nothing that runs under
    // the lock logs, so the lock need not be recursive.
    void write(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);

    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

  private:
    CLogFile() = default;
    // Writes text with every "\n" stored as "\r\n". Caller holds m_lock.
    void writeWithCrLf(const char* text, std::size_t length);

    std::mutex m_lock;
    std::FILE* m_file = nullptr;      // guarded by m_lock
    char m_buffer[kBufferSize] = {};  // guarded by m_lock
};

// Text that comes from outside (answers, caller's records, file names) made safe to insert into
// an entry: control characters become "\\xNN" escapes, so one call writes exactly one entry
// whatever the text holds.
std::string escapeForLog(const std::string& text);

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of the given moment in local time.
std::string formatTimestamp(std::chrono::system_clock::time_point moment);
std::string currentTimestamp();

// The same text into a caller's buffer (what every log call uses: no allocation).
constexpr std::size_t kTimestampSize = 128;
void formatTimestampInto(std::chrono::system_clock::time_point moment,
                         char (&text)[kTimestampSize]);

namespace detail {

// The call site's source file as the log shows it: relative to the library's source root, with
// backslash separators on every platform. Built at compile time from __FILE__.
template <std::size_t N>
struct SourceFileName {
    char text[N] = {};
    constexpr SourceFileName(const char (&path)[N], const char* root) {
        const std::size_t start = belowRoot(path, root);
        std::size_t out = 0;
        for (std::size_t i = start; i < N && path[i] != '\0'; ++i) {
            text[out++] = path[i] == '/' ? '\\' : path[i];
        }
        text[out] = '\0';
    }
    // Where the part of path below root begins: after root itself, or, when the build names
    // sources relative to a folder of its own (a compiler cache does, to share objects between
    // checkouts: "../../cloud_client/log/LogFile.cpp"), after the first whole step of path that
    // is root's last folder. 0 when neither is found.
    static constexpr std::size_t belowRoot(const char (&path)[N], const char* root) {
        std::size_t rootLength = 0;
        while (root[rootLength] != '\0') {
            ++rootLength;
        }
        bool hasRoot = rootLength < N;
        for (std::size_t i = 0; hasRoot && i < rootLength; ++i) {
            hasRoot = sameSeparatorAware(path[i], root[i]);
        }
        if (hasRoot) {
            return rootLength;
        }
        std::size_t nameEnd = rootLength;
        while (nameEnd > 0 && isSeparator(root[nameEnd - 1])) {
            --nameEnd;
        }
        std::size_t nameStart = nameEnd;
        while (nameStart > 0 && !isSeparator(root[nameStart - 1])) {
            --nameStart;
        }
        const std::size_t nameLength = nameEnd - nameStart;
        for (std::size_t i = 0; nameLength > 0 && i + nameLength < N; ++i) {
            if (i != 0 && !isSeparator(path[i - 1])) {
                continue;
            }
            bool same = isSeparator(path[i + nameLength]);
            for (std::size_t k = 0; same && k < nameLength; ++k) {
                same = path[i + k] == root[nameStart + k];
            }
            if (same) {
                return i + nameLength + 1;
            }
        }
        return 0;
    }
    static constexpr bool isSeparator(char c) { return c == '/' || c == '\\'; }
    static constexpr bool sameSeparatorAware(char a, char b) {
        const bool aSep = a == '/' || a == '\\';
        const bool bSep = b == '/' || b == '\\';
        return aSep ? bSep : a == b;
    }
};

// Compile-time check of the message format against its arguments; never called.
int checkLogFormat(const char* format, ...) CORVANE_PRINTF_FORMAT(1, 2);

// entryFormat is "[%s %s:%d]" + messageFormat + "\n", joined at compile time by LOG_TRACE.
template <typename... Args>
void logTrace(const char* sourceFile, int line, const char* entryFormat,
              const char* /*messageFormat*/, Args... args) {
    CLogFile& log = CLogFile::instance();
    char timestamp[kTimestampSize];
    formatTimestampInto(std::chrono::system_clock::now(), timestamp);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
    log.write(entryFormat, timestamp, sourceFile, line, args...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace detail
}  // namespace corvane

#if !defined(CORVANE_SOURCE_ROOT)
#define CORVANE_SOURCE_ROOT ""
#endif

// The one way the client logs: LOG_TRACE("text %d", value), the message format always a string
// literal. Arguments inserted through "%s" are data, never format directives.
#define CORVANE_LOG_FIRST(first, ...) first
#define LOG_TRACE(...)                                                                  \
    ((void)sizeof(::corvane::detail::checkLogFormat(__VA_ARGS__)),                      \
     ::corvane::detail::logTrace(                                                       \
         []() -> const char* {                                                          \
             static constexpr ::corvane::detail::SourceFileName<sizeof(__FILE__)> name( \
                 __FILE__, CORVANE_SOURCE_ROOT);                                        \
             return name.text;                                                          \
         }(),                                                                           \
         __LINE__, "[%s %s:%d]" CORVANE_LOG_FIRST(__VA_ARGS__, unused) "\n", __VA_ARGS__))
