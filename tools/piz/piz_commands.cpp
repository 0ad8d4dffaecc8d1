/*
 * Implements the four piz commands over the image-pack library's reader and writer. The reading
 * commands open the pack through openPack, which turns a reader refusal into a truncated or
 * malformed status; verify and extract then inflate entries one at a time through extractEntry.
 * Extraction checks every target with checkTarget before writing anything and again just before
 * each write, and writeFile replaces a file by removing it first. Creation lists the folder, drops
 * names the library's check refuses and writes header, compressed table and data area in that
 * order. Each refusal goes through refuse, which prints one line on stderr and returns its status.
 */
#include "piz_commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "base/fileContents.h"
#include "imgTrx/compressWorker.h"
#include "imgTrx/pizFormat.h"
#include "imgTrx/pizReader.h"
#include "linkStatus.h"

namespace fs = std::filesystem;

namespace piz {

namespace {

// Prints one line with the subject made printable, and returns code unchanged so a caller can
// return refuse(...) directly.
int refuse(int code, const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "piz: %s: %s\n", printable(subject).c_str(), reason.c_str());
    return code;
}

// Opens the pack with the library's reader. The reader refuses anything it cannot trust; the
// status tells apart a file that cannot be read, one cut short and one whose contents are wrong.
int openPack(const std::string& path, corvane::PizReader& reader) {
    std::error_code error;
    // fs::status follows links; a missing path sets error and a folder fails is_regular_file, and
    // both give kCannotAccess.
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) {
        return refuse(kCannotAccess, path,
                      error ? "cannot open: " + error.message() : "cannot open: not a file");
    }
    // The size and this stream are used only if the reader refuses, to decode the header here and
    // classify the refusal.
    const uint64_t size = fs::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file) {
        return refuse(kCannotAccess, path, "cannot open the file");
    }
    std::string why;
    if (reader.open(path, &why)) {
        return kOk;
    }
    // A file shorter than one header has nothing more to decode, so its refusal counts as
    // truncation.
    if (size < corvane::kPizHeaderSize) {
        return refuse(kTruncated, path, why);
    }
    unsigned char raw[corvane::kPizHeaderSize];
    if (!file.read(reinterpret_cast<char*>(raw), sizeof raw)) {
        return refuse(kCannotAccess, path, "cannot read the header");
    }
    const corvane::PizHeader header = corvane::decodePizHeader(raw);
    // The length the header promises, summed in 64 bits: for infoSize 40 and dataSize 302 it is
    // kPizHeaderSize + 342.
    const uint64_t declared =
        uint64_t{corvane::kPizHeaderSize} + header.infoSize + uint64_t{header.dataSize};
    // Only a table right after the header and data right after the table make declared a real file
    // length.
    const bool offsetsSound =
        header.infoOffset == corvane::kPizHeaderSize &&
        header.dataOffset == corvane::kPizHeaderSize + uint64_t{header.infoSize};
    // With sound offsets, a file three bytes short of declared gives kTruncated; bytes appended,
    // or offsets elsewhere, give kMalformed.
    if (offsetsSound && declared > size) {
        return refuse(kTruncated, path, "truncated: " + why);
    }
    return refuse(kMalformed, path, why);
}

// A failed extraction is a stream that does not inflate to its size, unless the file itself
// could no longer be read.
int extractEntry(const std::string& path, const corvane::PizReader& reader, std::size_t index,
                 std::vector<unsigned char>& out) {
    std::string why;
    if (reader.extract(index, out, &why)) {
        return kOk;
    }
    // The split rests on substrings of the reader's message; any other reason counts as a stream
    // that does not inflate to its size.
    const bool unreadable = why.find("cannot read") != std::string::npos ||
                            why.find("gone or changed") != std::string::npos;
    return refuse(unreadable ? kCannotAccess : kInflateMismatch, path, why);
}

// Where entry name goes below folder, if it may go there: every level already present must be a
// real folder (never a link), and the file itself must not exist unless force allows replacing
// a regular file. Names come checked by the reader: relative, no "." or ".." level.
int checkTarget(const fs::path& folder, const std::string& name, bool force) {
    // Walks folder/part1, folder/part1/part2 and so on, never following a link at any level;
    // folder itself is not inspected.
    fs::path at = folder;
    const fs::path relative(name);
    std::size_t level = 0;
    // For "sub/b.bmp" levels is 2: level 1 must be a real folder and level 2 is the file.
    const std::size_t levels =
        static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    for (const fs::path& part : relative) {
        at /= part;
        ++level;
        std::error_code error;
        const fs::file_status status = piz::linkStatus(at, error);
        // A missing path is no failure: its status reads as not found and the walk ends below.
        if (error && error != std::errc::no_such_file_or_directory) {
            return refuse(kCannotAccess, at.string(), "cannot inspect: " + error.message());
        }
        if (!fs::exists(status)) {
            return kOk;  // nothing below a missing level exists either
        }
        if (fs::is_symlink(status)) {
            return refuse(kRefused, at.string(), "is a symbolic link; not written through");
        }
        if (level < levels && !fs::is_directory(status)) {
            return refuse(kRefused, at.string(), "is in the way of a folder the pack needs");
        }
        // An existing last level is replaced only if it is a regular file and force is set; a
        // folder there is refused even with force.
        if (level == levels) {
            if (!fs::is_regular_file(status)) {
                return refuse(kRefused, at.string(), "exists and is not a regular file");
            }
            if (!force) {
                return refuse(kRefused, at.string(), "exists; use --force to overwrite it");
            }
        }
    }
    return kOk;
}

int writeFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return refuse(kCannotAccess, path.parent_path().string(),
                      "cannot create: " + error.message());
    }
    // A replaced file is removed first, so a hard link elsewhere keeps its contents.
    fs::remove(path, error);
    // A failed open, write or flush leaves the stream failed, so the single check after close
    // catches all three.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return refuse(kCannotAccess, path.string(), "cannot write");
    }
    return kOk;
}

}  // namespace

// Bytes outside 0x20..0x7E and the backslash itself become \xNN, so the output is unambiguous: a
// tab prints as \x09 and a backslash as \x5C.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int listPack(const std::string& pack) {
    corvane::PizReader reader;
    // openPack has already printed the refusal; its status is passed on.
    if (const int status = openPack(pack, reader); status != kOk) {
        return status;
    }
    uint64_t original = 0, compressed = 0;
    std::printf("%12s %12s %8s  %s\n", "original", "compressed", "ratio", "name");
    for (const corvane::PizFileEntry& entry : reader.entries()) {
        std::printf("%12u %12u %7.2fx  %s\n", entry.originalSize, entry.compressedSize,
                    static_cast<double>(entry.originalSize) / entry.compressedSize,
                    printable(entry.name).c_str());
        original += entry.originalSize;
        compressed += entry.compressedSize;
    }
    // The summary ratio prints as 0.00x when the compressed total is zero, as for a pack with no
    // entries.
    std::printf(
        "%12llu %12llu %7.2fx  %zu files\n", static_cast<unsigned long long>(original),
        static_cast<unsigned long long>(compressed),
        compressed > 0 ? static_cast<double>(original) / static_cast<double>(compressed) : 0.0,
        reader.entries().size());
    return kOk;
}

int verifyPack(const std::string& pack) {
    corvane::PizReader reader;
    if (const int status = openPack(pack, reader); status != kOk) {
        return status;
    }
    // One buffer serves every entry; the first entry that fails ends the run, so the ok line means
    // every entry was extracted.
    std::vector<unsigned char> bytes;
    uint64_t total = 0;
    for (std::size_t i = 0; i < reader.entries().size(); ++i) {
        if (const int status = extractEntry(pack, reader, i, bytes); status != kOk) {
            return status;
        }
        // For the tests' good pack 300 + 2 gives 302 bytes.
        total += bytes.size();
    }
    std::printf("%s: ok, %zu files, %llu bytes\n", printable(pack).c_str(), reader.entries().size(),
                static_cast<unsigned long long>(total));
    return kOk;
}

int extractPack(const std::string& pack, const std::string& folder, bool force) {
    corvane::PizReader reader;
    if (const int status = openPack(pack, reader); status != kOk) {
        return status;
    }
    // Every target is checked before anything is written, so a refusal leaves no half-extracted
    // pack. A name twice in one pack would overwrite its own first copy.
    std::set<std::string> names;
    // Without --force a repeated name is refused; with it, the later copy overwrites the earlier
    // one in the second pass.
    for (const corvane::PizFileEntry& entry : reader.entries()) {
        if (!names.insert(entry.name).second && !force) {
            return refuse(kRefused, entry.name, "stands twice in the pack; use --force");
        }
        if (const int status = checkTarget(folder, entry.name, force); status != kOk) {
            return status;
        }
    }
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < reader.entries().size(); ++i) {
        const std::string& name = reader.entries()[i].name;
        if (const int status = extractEntry(pack, reader, i, bytes); status != kOk) {
            return status;
        }
        // Checked again just before writing: a link placed meanwhile is still not followed.
        if (const int status = checkTarget(folder, name, true); status != kOk) {
            return status;
        }
        if (const int status = writeFile(fs::path(folder) / name, bytes); status != kOk) {
            return status;
        }
    }
    std::printf("extracted %zu files into %s\n", reader.entries().size(),
                printable(folder).c_str());
    return kOk;
}

int createPack(const std::string& folderArgument, const std::string& pack,
               const CreateOptions& options) {
    // Trailing slashes go so that cutting folder.size() + 1 characters off a listed path removes
    // the folder and one separator: with "imgs/", "imgs/c/p.bmp" becomes "c/p.bmp". A lone "/" is
    // kept.
    std::string folder = folderArgument;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return refuse(kCannotAccess, folder, "not a folder");
    }
    // The pack path must not be a link; an existing regular file is replaced only with --force,
    // anything else never.
    const fs::file_status target = piz::linkStatus(pack, error);
    if (fs::is_symlink(target)) {
        return refuse(kRefused, pack, "is a symbolic link; not written through");
    }
    if (fs::exists(target) && (!options.force || !fs::is_regular_file(target))) {
        return refuse(kRefused, pack, "exists; use --force to overwrite it");
    }

    // The compress worker's own listing and writer, and the same rules for names and unreadable
    // files, so the bytes match a pack the library makes of this folder.
    std::vector<std::string> listed;
    corvane::getFiles(folder, listed);
    std::vector<std::pair<std::string, std::string>> files;  // path, entry name
    for (const std::string& path : listed) {
        std::string name = path.substr(folder.size() + 1);
        std::string why;
        // A name failing the library's check is skipped with a one-line warning and does not fail
        // the command.
        if (!corvane::pizNameAcceptable(name, &why)) {
            std::fprintf(stderr, "piz: %s: skipped, the name %s\n", printable(path).c_str(),
                         why.c_str());
            continue;
        }
        files.emplace_back(path, std::move(name));
    }
    corvane::PizWriter writer(files.size());
    for (const auto& file : files) {
        int32_t length = 0;
        // A null buffer becomes a pointer to one zero byte so addFile always gets a valid address;
        // the length is passed as getBinaryFileContents reported it.
        const std::shared_ptr<unsigned char> contents =
            corvane::getBinaryFileContents(file.first, length);
        static const unsigned char kNothing = 0;
        const int zipped = writer.addFile(file.second, contents ? contents.get() : &kNothing,
                                          static_cast<std::size_t>(length));
        if (zipped != 0) {
            return refuse(kCannotAccess, file.first,
                          "cannot be packed (zlib " + std::to_string(zipped) + ")");
        }
    }
    if (writer.compressTable() != 0) {
        return refuse(kCannotAccess, pack, "the entry table cannot be compressed");
    }
    unsigned char header[corvane::kPizHeaderSize];
    corvane::encodePizHeader(writer.header(), header);
    // Removed first, as in writeFile; header, compressed table and data area then follow back to
    // back, the layout openPack checks.
    fs::remove(pack, error);
    std::ofstream out(pack, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(writer.compressedTable().data()),
              static_cast<std::streamsize>(writer.compressedTable().size()));
    out.write(reinterpret_cast<const char*>(writer.dataArea()),
              static_cast<std::streamsize>(writer.dataSize()));
    out.close();
    // A partial pack is removed before refusing.
    if (!out) {
        fs::remove(pack, error);
        return refuse(kCannotAccess, pack, "cannot write");
    }
    std::printf("created %s: %zu files, %zu bytes\n", printable(pack).c_str(), writer.fileCount(),
                corvane::kPizHeaderSize + writer.compressedTable().size() + writer.dataSize());
    // pizFileName takes both values; a missing one is passed as 0 or an empty key.
    if (options.time || options.key) {
        std::printf(
            "library name: %s\n",
            corvane::pizFileName(options.time.value_or(0), options.key.value_or("")).c_str());
    }
    return kOk;
}

}  // namespace piz
