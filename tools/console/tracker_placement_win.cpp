/*
 * Places the simulated tracking library as a copy and records the copy's SHA-256 beside it in a
 * note named after the library plus .simulated. A library counts as the console's only while its
 * digest matches that note. It is then kept if it matches the simulator and replaced if the
 * simulator has changed. Each copy is written under a .part name, flushed to disk, and moved into
 * place.
 */
#include <windows.h>

#include <fstream>
#include <system_error>

#include "access_guard.h"
#include "tracker_placement.h"

namespace console {

namespace fs = std::filesystem;

const char kTrackingLibraryName[] = "TRAKORA.dll";

namespace {

// Larger than any tracking library; a file past it is not read whole.
constexpr std::streamoff kMaxLibraryBytes = std::streamoff(256) << 20;
// The length of a SHA-256 digest written as hex.
constexpr size_t kDigestSize = 64;

// The SHA-256 of a file's contents as hex; empty when it cannot be read whole.
std::string digestOf(const fs::path& path) {
    // Opened at the end, so tellg gives the size; a file that cannot be opened gives -1 and an
    // empty digest.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || size > kMaxLibraryBytes) {
        return std::string();
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(&bytes[0], size);
    // A short read gives an empty digest, not a digest over zero-filled bytes.
    return in.gcount() == size ? sha256Hex(bytes) : std::string();
}

std::string notedDigest(const fs::path& note) {
    std::ifstream in(note, std::ios::binary);
    // One byte more than a digest is asked for, so a longer note reads 65 bytes and is rejected
    // instead of being cut to a match.
    std::string text(kDigestSize + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text.size() == kDigestSize ? text : std::string();
}

bool flushToDisk(const fs::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    return CloseHandle(file) != 0 && flushed;
}

std::string systemError() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

Placement placeTrackingLibrary(const fs::path& simulator, const fs::path& library,
                               std::string& error) {
    const std::string simulatorDigest = digestOf(simulator);
    if (simulatorDigest.empty()) {
        error = "cannot read the simulated tracking library " + simulator.string();
        return Placement::kFailed;
    }
    fs::path note = library;
    note += ".simulated";
    std::error_code code;
    const fs::file_status status = fs::symlink_status(library, code);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            error = library.string() + " is not a library";
            return Placement::kFailed;
        }
        const std::string current = digestOf(library);
        // A library whose digest cannot be read counts as real, so it is never overwritten.
        if (current.empty() || current != notedDigest(note)) {
            return Placement::kReal;
        }
        // Reached only when the note matches: the copy is kept if the simulator is unchanged, and
        // otherwise replaced below.
        if (current == simulatorDigest) {
            return Placement::kSimulated;
        }
    }
    // A fresh copy under another name first, on disk before it takes the library's name; then
    // the note that tells it is the console's.
    fs::path part = library;
    part += ".part";
    // FALSE lets CopyFileW overwrite a .part left over from an earlier run.
    if (!CopyFileW(simulator.c_str(), part.c_str(), FALSE) || !flushToDisk(part) ||
        !MoveFileExW(part.c_str(), library.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot copy the simulated tracking library to " + library.string() + ": " +
                systemError();
        fs::remove(part, code);
        return Placement::kFailed;
    }
    {
        std::ofstream out(note, std::ios::binary | std::ios::trunc);
        out << simulatorDigest;
    }
    flushToDisk(note);
    return Placement::kSimulated;
}

}  // namespace console
