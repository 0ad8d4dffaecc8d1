// Small helpers shared by the client's tests: private temporary folders, emulator options,
// whole-file I/O, the log's entries, a refusing port, a silent listener and a captured standard
// stream.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cloud_emulator/CloudEmulator.h"
#include "testPlatform.h"
#include "test_support/directories.h"
#include "test_support/files.h"
#include "test_support/sample_bytes.h"

namespace corvane_test {

// The shared private temporary folder, with paths of the files inside it.
class TempDir : public test_support::TempDir {
  public:
    std::string file(const std::string& name) const { return path() + "/" + name; }
};

// Options of an emulator that writes its authority's certificate to caBundlePath.
inline cloud_emulator::EmulatorOptions bundleAt(const std::string& caBundlePath) {
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = caBundlePath;
    return options;
}

// Text for the inside of a JSON string: backslashes (Windows paths) and quotes escaped.
inline std::string jsonEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// A JSON value nesting `levels` arrays around a number.
inline std::string nestedArrays(size_t levels) {
    return std::string(levels, '[') + "0" + std::string(levels, ']');
}

// The errno the C library's fopen sets when it cannot open path in mode (0 when it can): what
// the client logs for that path on this platform. A line feed in a name is part of it on POSIX
// (a missing file) and refused outright on Windows.
inline int fopenErrno(const std::string& path, const char* mode) {
    errno = 0;
    if (std::FILE* opened = std::fopen(path.c_str(), mode)) {
        std::fclose(opened);
        return 0;
    }
    return errno;
}

// Whole files and folders at paths held as UTF-8, in any script, on every platform: the
// test_support helpers hand the system the narrow form, which Windows reads in the ANSI code page.
inline void writeUtf8File(const std::string& path, const std::string& content) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}
inline std::string readUtf8File(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool utf8PathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

using test_support::mixedBytes;
using test_support::readFile;
using test_support::readFileIfPresent;
using test_support::writeFile;

// One whole entry of the log written from a source folder that folder (a pattern without groups)
// matches, framed exactly as "[YYYY-MM-DD hh:mm:ss.mmm folder\file.cpp:line]message" followed by
// two CR LF; the source file (folder\file.cpp) is its first group, the message its second.
inline std::regex logEntryFrom(const std::string& folder) {
    return std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ()" + folder +
                      R"(\\[A-Za-z]+\.cpp):\d+\]([^\r\n]*)\r\n\r\n)");
}

// One whole entry of the log, from any source folder.
inline const std::regex& logEntry() {
    static const std::regex entry = logEntryFrom("[A-Za-z]+");
    return entry;
}

// The messages of the log's entries in order. Text that is not a whole entry appears as one
// "<malformed>..." element, so comparing with the expected list shows it.
inline std::vector<std::string> logMessages(const std::string& log) {
    const std::regex& entry = logEntry();
    std::vector<std::string> messages;
    auto position = log.cbegin();
    std::smatch match;
    while (position != log.cend()) {
        if (!std::regex_search(position, log.cend(), match, entry,
                               std::regex_constants::match_continuous)) {
            messages.push_back("<malformed>" + std::string(position, log.cend()));
            break;
        }
        messages.push_back(match[2].str());
        position = match[0].second;
    }
    return messages;
}

// The log without the entries of the image pipeline (its workers and queue), which run on their
// own threads beside whatever a test exercises.
inline std::string withoutPipeline(const std::string& log) {
    static const std::regex pipelineEntry = logEntryFrom("(?:imgTrx|sqliteDB)");
    return std::regex_replace(log, pipelineEntry, "");
}

// Waits (polling, with a hang guard) until the pipeline's start has settled: the file delete
// worker's first pass, which every successful initialisation causes, has ended. From then on a
// pipeline that is given no calibration writes nothing more.
inline bool pipelineStarted(const std::string& logPath) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (readFile(logPath).find("Exit function  CFileDelWorker::doWork() with code =  ") ==
           std::string::npos) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A TCP socket bound to a free loopback port (so no one else can take it), listening or not, and
// closed with the object.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(bool listening) : m_socket(openLoopbackSocket(listening, m_port)) {}
    ~LoopbackSocket() { closeSocket(m_socket); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int port() const { return m_port; }

  protected:
    int m_port = 0;
    SocketHandle m_socket = kNoSocket;
};

// A loopback port that refuses connections for as long as this object lives: bound, but never
// listening.
class RefusingPort : public LoopbackSocket {
  public:
    RefusingPort() : LoopbackSocket(false) {}
};

// A loopback port that listens but never accepts nor answers: it only tells whether anyone
// connected. A connection is complete (and queued) as soon as the client's connect returns, so
// asking after the client's call has returned is exact.
class SilentListener : public LoopbackSocket {
  public:
    SilentListener() : LoopbackSocket(true) {}

    bool contacted() const { return hasPendingConnection(m_socket); }
};

// Captures what the process writes to one of its standard streams (by descriptor) meanwhile.
class CapturedStream {
  public:
    CapturedStream(std::FILE* stream, const std::string& path) : m_stream(stream), m_path(path) {
        std::fflush(m_stream);
        m_saved = dup(fileno(m_stream));
        std::FILE* target = std::fopen(path.c_str(), "wb");
        dup2(fileno(target), fileno(m_stream));
        std::fclose(target);
    }
    // Restores the stream and returns what was written.
    std::string finish() {
        if (m_saved >= 0) {
            std::fflush(m_stream);
            dup2(m_saved, fileno(m_stream));
            close(m_saved);
            m_saved = -1;
        }
        return readFile(m_path);
    }
    ~CapturedStream() { finish(); }

  private:
    std::FILE* m_stream;
    std::string m_path;
    int m_saved = -1;
};

}  // namespace corvane_test
