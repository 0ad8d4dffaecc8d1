// Watches the cloud client's work from outside, without disturbing it: the two tables of its
// upload queue database (opened read-only, one short read transaction per look, never waiting
// long for a lock, so the client's workers are never held up), the sizes of the packs they name,
// the tail of its log and the eye images of the newest calibration. Each pack is followed through
// its states: queued (upload row, flag 0) → uploaded (flag 1, or a delete row; or, where the
// object store can be asked, the pack found there) → removed (both rows gone, which the client
// does only after the upload was registered).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace console {

// One row of either table as read.
struct QueueRow {
    uint32_t fileId = 0;
    std::string fileName;
    int64_t timeStamp = 0;
    int uploadFlag = -1;  // -1: no file_to_upload row
    bool toDelete = false;
    std::string leftScore, rightScore;
};

// A pack followed across looks.
struct PackHistory {
    uint32_t fileId = 0;
    std::string fileName;
    long long size = -1;  // bytes, while the file could still be seen
    std::string leftScore, rightScore;
    int uploadFlag = -1;  // as last read; -1: no row
    bool toDelete = false;
    // Wall-clock milliseconds of each state's first sighting; 0: not (yet) seen.
    double queuedAt = 0, uploadedAt = 0, removedAt = 0;
    bool uploadInferred = false;  // the upload was only learnt from the rows' removal
    const char* state() const;
};

// Updates the histories (keyed by file name) with one look at the tables, taken at `nowMs`, and
// the base names of the objects the object store holds (empty where it cannot be asked). A pack
// missing from a successful look is removed. At most `keep` histories stay, newest last.
void followPacks(std::vector<PackHistory>& packs, const std::vector<QueueRow>& rows,
                 const std::vector<std::string>& storedNames, double nowMs, size_t keep);

// Reads both tables in one read transaction; false when the database cannot be read now (not
// there yet, locked by a writer): nothing is known then, not that the queue is empty.
bool readQueue(const std::string& databasePath, std::vector<QueueRow>& rows);

// The last `maxBytes` of a log, as lines, with control characters other than tabs dropped.
std::vector<std::string> logTail(const std::string& path, size_t maxBytes, size_t maxLines);

// The .bmp files of the newest armeabi/calib_NNNN folder, sorted by point and eye.
std::vector<std::string> newestCalibrationImages(const std::string& workDir);

class QueueObserver {
  public:
    struct Snapshot {
        std::vector<PackHistory> packs;
        std::vector<std::string> log;
        std::vector<std::string> images;
        bool queueReadable = false;
    };
    using Publisher = std::function<void(const Snapshot&)>;
    // The base names of the objects in the object store, where it can be asked; asked on the
    // observer's thread only while a pack waits for its upload.
    using StoredNames = std::function<std::vector<std::string>()>;

    // `publish` is called on the observer's thread whenever what it sees changes.
    QueueObserver(std::string workDir, Publisher publish, StoredNames storedNames = StoredNames());
    ~QueueObserver();
    QueueObserver(const QueueObserver&) = delete;
    QueueObserver& operator=(const QueueObserver&) = delete;

    void start();
    void stop();

  private:
    void run();

    const std::string workDir_;
    Publisher publish_;
    StoredNames storedNames_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace console
