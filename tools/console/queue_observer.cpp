/*
 * Watches a working directory from a background thread and publishes a snapshot of its upload
 * queue, log tail and calibration images whenever one of them changes. About every 100 ms the loop
 * reads the queue database without writing to it and folds its rows into a per-pack history with
 * followPacks. It then fills in pack sizes, reads the log's last lines and lists the newest
 * calibration folder's images. The snapshot and its history live only on that thread, and the
 * publisher gets the snapshot after each look that changed something and after the first look.
 * stop, which the destructor also calls, joins the thread, so no publishing happens after it
 * returns.
 */
#include "queue_observer.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace console {

namespace fs = std::filesystem;

namespace {

// The pause starts after each look ends, so one cycle lasts the look's own time plus this.
constexpr auto kLookPeriod = std::chrono::milliseconds(100);
// A writer commits within milliseconds; a look that would wait longer is skipped instead.
constexpr int kBusyTimeoutMs = 20;
// Each of the two queue tables is read up to this many rows, so one look sees at most 400 rows.
constexpr int kMaxRows = 200;
// History entries kept by followPacks; older ones drop off the front.
constexpr size_t kKeptPacks = 50;
// The log is read only within its last 8192 bytes, and at most the last 40 non-empty lines of that
// are kept.
constexpr size_t kLogBytes = 8192;
constexpr size_t kLogLines = 40;
// Longer text values are cut to this many bytes, so one oversized row cannot grow a snapshot
// without limit.
constexpr size_t kMaxTextColumn = 4096;

// NULL gives an empty string. The text is fetched before its byte count so the count matches the
// converted text, and the copy is bounded by that count rather than by a terminator.
std::string column(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    if (text == nullptr) {
        return std::string();
    }
    const int size = sqlite3_column_bytes(statement, index);
    return std::string(reinterpret_cast<const char*>(text),
                       std::min(static_cast<size_t>(size), kMaxTextColumn));
}

// Milliseconds since the epoch from the system clock; followPacks treats zero as not yet stamped,
// which a real reading never is.
double wallClockMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Closes the connection on every return path of readQueue, including after a failed open, which
// can still leave a handle; closing a null handle does nothing.
struct Database {
    sqlite3* handle = nullptr;
    ~Database() { sqlite3_close(handle); }
};

// True only when stepping ends in SQLITE_DONE. A busy or failing step returns false even though
// earlier rows were already handed to row, and a statement that does not prepare delivers none.
bool run(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        row(statement);
    }
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

// Only a pack inside the working directory is looked at; the table's text names it.
bool insideFolder(const std::string& path, const std::string& folder) {
    // Normalized components are compared as text, so nothing on disk is consulted: with folder
    // /w/run, /w/run/a/../x.pack passes while /w/runner/x.pack fails at its third component. A
    // relative path never passes.
    const fs::path normal = fs::u8path(path).lexically_normal();
    const fs::path base = fs::u8path(folder).lexically_normal();
    const auto mismatch = std::mismatch(base.begin(), base.end(), normal.begin(), normal.end());
    return normal.is_absolute() && mismatch.first == base.end();
}

std::string baseName(const std::string& path) {
    // Either slash ends a directory, so both separators work; without one the whole text is the
    // name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The stamps are checked in this order, so a pack that was uploaded and then removed reads as
// removed.
const char* PackHistory::state() const {
    return removedAt > 0 ? "removed" : uploadedAt > 0 ? "uploaded" : "queued";
}

// A row matches the live, not removed, entry with its file name, or it starts a new entry at the
// end. Each stamp is set once, to nowMs, the first time its condition holds. A live entry that no
// row names this time is marked removed, and a name that comes back later starts a fresh entry.
void followPacks(std::vector<PackHistory>& packs, const std::vector<QueueRow>& rows,
                 const std::vector<std::string>& storedNames, double nowMs, size_t keep) {
    // seen runs parallel to packs and grows with it, so indexes stay aligned as new entries are
    // appended.
    std::vector<bool> seen(packs.size(), false);
    for (const QueueRow& row : rows) {
        auto it = std::find_if(packs.begin(), packs.end(), [&](const PackHistory& pack) {
            return pack.fileName == row.fileName && pack.removedAt == 0;
        });
        if (it == packs.end()) {
            PackHistory pack;
            pack.fileId = row.fileId;
            pack.fileName = row.fileName;
            packs.push_back(pack);
            seen.push_back(false);
            it = packs.end() - 1;
        }
        seen[static_cast<size_t>(it - packs.begin())] = true;
        PackHistory& pack = *it;
        pack.uploadFlag = row.uploadFlag;
        pack.toDelete = row.toDelete;
        // A row without scores, such as one only in the delete table, keeps the scores seen
        // before.
        if (!row.leftScore.empty()) {
            pack.leftScore = row.leftScore;
            pack.rightScore = row.rightScore;
        }
        // A pack first seen already uploaded keeps queuedAt at zero.
        if (row.uploadFlag == 0 && pack.queuedAt == 0) {
            pack.queuedAt = nowMs;
        }
        // storedNames is matched against bare file names, so the row's path is cut to its last
        // part before the lookup.
        const bool stored = std::find(storedNames.begin(), storedNames.end(),
                                      baseName(row.fileName)) != storedNames.end();
        // Being marked for deletion or found among the stored names counts as uploaded even while
        // the flag is still 0.
        if ((row.uploadFlag == 1 || row.toDelete || stored) && pack.uploadedAt == 0) {
            pack.uploadedAt = nowMs;
        }
    }
    for (size_t i = 0; i < packs.size(); ++i) {
        PackHistory& pack = packs[i];
        // The pack is gone from both tables since the last look. If no upload was ever seen, it is
        // stamped uploaded at the same moment, and uploadInferred records that this stamp was not
        // observed.
        if (!seen[i] && pack.removedAt == 0) {
            pack.removedAt = nowMs;
            // -1 stands apart from the 0 and 1 that readQueue narrows every table flag to.
            pack.uploadFlag = -1;
            pack.toDelete = false;
            if (pack.uploadedAt == 0) {
                pack.uploadedAt = nowMs;
                pack.uploadInferred = true;
            }
        }
    }
    // Entries are in first-seen order, so trimming drops the oldest whatever their state: with
    // keep 50 and 53 entries, the first 3 go.
    if (packs.size() > keep) {
        packs.erase(packs.begin(), packs.end() - static_cast<long>(keep));
    }
}

// Fills rows from the upload table, then folds the delete table into them by file name. False when
// the database cannot be opened or a read does not finish, and rows may then hold part of a read.
bool readQueue(const std::string& databasePath, std::vector<QueueRow>& rows) {
    rows.clear();
    Database db;
    // Read-only and never created: the client makes the database.
    if (sqlite3_open_v2(databasePath.c_str(), &db.handle, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        return false;
    }
    // Waits at most 20 ms on a locked database; after that the step fails and this look reports
    // the queue unreadable.
    sqlite3_busy_timeout(db.handle, kBusyTimeoutMs);
    // Both tables from one snapshot, so a pack moving between them is not missed or doubled.
    if (sqlite3_exec(db.handle, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    const std::string limit = " LIMIT " + std::to_string(kMaxRows);
    bool ok = run(db.handle,
                  ("SELECT file_id, file_name, time_stamp, flag, leftScore, rightScore FROM "
                   "file_to_upload ORDER BY file_id" +
                   limit)
                      .c_str(),
                  [&](sqlite3_stmt* statement) {
                      QueueRow row;
                      row.fileId = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
                      row.fileName = column(statement, 1);
                      row.timeStamp = sqlite3_column_int64(statement, 2);
                      // Any nonzero flag becomes 1, so later code sees only 0 or 1 from the table.
                      row.uploadFlag = sqlite3_column_int(statement, 3) == 0 ? 0 : 1;
                      row.leftScore = column(statement, 4);
                      row.rightScore = column(statement, 5);
                      rows.push_back(row);
                  });
    ok = ok &&
         run(db.handle,
             ("SELECT file_id, file_name FROM file_to_delete ORDER BY file_id" + limit).c_str(),
             [&](sqlite3_stmt* statement) {
                 const std::string name = column(statement, 1);
                 // A pack in both tables becomes one row with toDelete set; one only in the delete
                 // table gets a new row with just its id and name.
                 auto it = std::find_if(rows.begin(), rows.end(),
                                        [&](const QueueRow& row) { return row.fileName == name; });
                 if (it == rows.end()) {
                     QueueRow row;
                     row.fileId = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
                     row.fileName = name;
                     rows.push_back(row);
                     it = rows.end() - 1;
                 }
                 it->toDelete = true;
             });
    // Ends the read transaction on either outcome; nothing was written.
    sqlite3_exec(db.handle, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
}

// A file that cannot be opened gives no lines.
std::vector<std::string> logTail(const std::string& path, size_t maxBytes, size_t maxLines) {
    std::vector<std::string> lines;
    std::ifstream file(fs::u8path(path), std::ios::binary);
    if (!file) {
        return lines;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // A file of 10000 bytes with maxBytes 8192 is read from offset 1808; a smaller one is read
    // from its start.
    const std::streamoff start = size > static_cast<std::streamoff>(maxBytes)
                                     ? size - static_cast<std::streamoff>(maxBytes)
                                     : 0;
    file.seekg(start);
    std::string text(static_cast<size_t>(size - start), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Keeps only what was actually read, in case the file shrank after its size was taken.
    text.resize(static_cast<size_t>(file.gcount()));
    size_t from = 0;
    if (start > 0) {  // the first line is cut
        const size_t newline = text.find('\n');
        // Reading began mid-line, so everything up to the first newline is dropped; a window with
        // no newline at all yields no lines.
        from = newline == std::string::npos ? text.size() : newline + 1;
    }
    std::string line;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            // The client's log separates its entries with empty lines.
            if (!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
        } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
            // Only bytes from 0x20 up and tabs are kept, so carriage returns and other control
            // bytes vanish and CRLF lines end cleanly.
            line.push_back(c);
        }
    }
    // A last line without a closing newline still counts.
    if (!line.empty()) {
        lines.push_back(line);
    }
    if (lines.size() > maxLines) {
        // Keeps the newest lines: with 45 collected and maxLines 40, the first 5 go.
        lines.erase(lines.begin(), lines.end() - static_cast<long>(maxLines));
    }
    return lines;
}

// Picks the calib_ folder under armeabi whose name compares greatest and lists its .bmp files. A
// listing error ends that listing with what was found so far, and no such folder gives an empty
// list.
std::vector<std::string> newestCalibrationImages(const std::string& workDir) {
    std::vector<std::string> images;
    std::error_code error;
    fs::path newest;
    for (fs::directory_iterator it(fs::u8path(workDir) / "armeabi", error), end;
         !error && it != end; it.increment(error)) {
        std::error_code kindError;
        const std::string name = it->path().filename().string();
        // Folder names compare byte by byte, so calib_9 sorts after calib_10.
        if (it->is_directory(kindError) && name.rfind("calib_", 0) == 0 &&
            (newest.empty() || name > newest.filename().string())) {
            newest = it->path();
        }
    }
    if (newest.empty()) {
        return images;
    }
    for (fs::directory_iterator it(newest, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        const std::string name = it->path().filename().string();
        // Hidden names are files still being written.
        if (it->is_regular_file(kindError) && it->path().extension() == ".bmp" && name[0] != '.') {
            images.push_back(it->path().string());
        }
    }
    // Point by point, each point's two eyes together: left_p001, right_p001, left_p002, ...
    auto key = [](const std::string& path) {
        const std::string name = fs::u8path(path).filename().string();
        const size_t at = name.rfind("_p");
        // left_p001.bmp keys as _p001.bmpleft_p001.bmp and right_p001.bmp as
        // _p001.bmpright_p001.bmp, so the point number leads and the eye breaks ties; a name
        // without _p is keyed by itself twice.
        return (at == std::string::npos ? name : name.substr(at)) + name;
    };
    std::sort(images.begin(), images.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return images;
}

// Only stores the directory and callbacks; nothing is looked at until start.
QueueObserver::QueueObserver(std::string workDir, Publisher publish, StoredNames storedNames)
    : workDir_(std::move(workDir)),
      publish_(std::move(publish)),
      storedNames_(std::move(storedNames)) {}

// Stopping here joins the thread before the members it uses are destroyed.
QueueObserver::~QueueObserver() {
    stop();
}

void QueueObserver::start() {
    // A second start while running does nothing; after stop the joined thread is no longer
    // joinable, so start can run the loop again.
    if (!thread_.joinable()) {
        // Set before the thread exists, so the loop's first check sees true.
        running_.store(true);
        thread_ = std::thread([this] { run(); });
    }
}

void QueueObserver::stop() {
    // The loop checks the flag only between looks and does not cut its sleep short, so stop can
    // wait for a look in progress plus up to 100 ms.
    running_.store(false);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void QueueObserver::run() {
    Snapshot snapshot;
    std::vector<QueueRow> rows;
    std::vector<std::string> lastImages;
    bool first = true;
    while (running_.load()) {
        // The first look always publishes, so the receiver gets a starting snapshot.
        bool changed = first;
        first = false;
        // The queue database is the file .load in the working directory.
        const bool readable = readQueue((fs::u8path(workDir_) / ".load").string(), rows);
        if (readable) {
            // Copied before followPacks changes the history, so the code can tell afterwards
            // whether anything shown moved.
            const std::vector<PackHistory> before = snapshot.packs;
            // storedNames_ is asked only if it was given and only when some row is still waiting
            // to upload.
            const bool ask =
                storedNames_ && std::any_of(rows.begin(), rows.end(), [](const QueueRow& row) {
                    return row.uploadFlag == 0 && !row.toDelete;
                });
            followPacks(snapshot.packs, rows, ask ? storedNames_() : std::vector<std::string>(),
                        wallClockMs(), kKeptPacks);
            for (PackHistory& pack : snapshot.packs) {
                // A size is read only while it is still negative, for a live pack inside the
                // working directory; a failed read leaves -1 and is tried again on the next look.
                if (pack.size < 0 && pack.removedAt == 0 && insideFolder(pack.fileName, workDir_)) {
                    std::error_code error;
                    const auto size = fs::file_size(fs::u8path(pack.fileName), error);
                    pack.size = error ? -1 : static_cast<long long>(size);
                }
            }
            // Only names, sizes and the three stamps are compared, so a change in flags or scores
            // alone does not publish.
            changed = changed || before.size() != snapshot.packs.size() ||
                      !std::equal(before.begin(), before.end(), snapshot.packs.begin(),
                                  [](const PackHistory& a, const PackHistory& b) {
                                      return a.fileName == b.fileName && a.size == b.size &&
                                             a.queuedAt == b.queuedAt &&
                                             a.uploadedAt == b.uploadedAt &&
                                             a.removedAt == b.removedAt;
                                  });
        }
        // While the queue cannot be read, the history is left as it was, and only the switch
        // between readable and unreadable publishes.
        changed = changed || readable != snapshot.queueReadable;
        snapshot.queueReadable = readable;
        std::vector<std::string> log =
            logTail((fs::u8path(workDir_) / "Corvane.log").string(), kLogBytes, kLogLines);
        if (log != snapshot.log) {
            snapshot.log = std::move(log);
            changed = true;
        }
        std::vector<std::string> images = newestCalibrationImages(workDir_);
        if (images != snapshot.images) {
            snapshot.images = std::move(images);
            changed = true;
        }
        if (changed) {
            // Runs on the observer's thread and receives the whole snapshot.
            publish_(snapshot);
        }
        std::this_thread::sleep_for(kLookPeriod);
    }
}

}  // namespace console
