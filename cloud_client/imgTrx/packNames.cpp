#include "imgTrx/packNames.h"

#include <filesystem>
#include <list>
#include <map>
#include <set>
#include <system_error>

#include "base/pathText.h"
#include "imgTrx/pizFormat.h"
#include "sqliteDB/DBTools.h"

namespace corvane {

namespace {

// How many later seconds a pack may move to when its own second's name is taken.
constexpr int64_t kMaxNameShifts = 3600;

// The last second a pack was named for, per pack folder, in this process. Guarded by
// packNameLock.
std::map<std::string, int64_t>& lastNamedSecond() {
    static std::map<std::string, int64_t> seconds;
    return seconds;
}

// The names of the queue's rows, whatever their flag: a file a row names is never replaced.
std::set<std::string> queuedFileNames() {
    std::list<StFileToUpload> rows;
    CDBTools::getAllFileToUploadTbl(rows);
    std::set<std::string> names;
    for (const StFileToUpload& row : rows) {
        names.insert(row.file_name);
    }
    return names;
}

bool fileExists(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(toFsPath(path), error);
    // Anything but a clear "not there" counts as taken.
    return !(error ? error == std::errc::no_such_file_or_directory
                   : status.type() == std::filesystem::file_type::not_found);
}

}  // namespace

bool isPlainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

std::mutex& packNameLock() {
    static std::mutex lock;
    return lock;
}

bool choosePackPath(const std::string& workingDir, const std::string& accessKey, int64_t& t,
                    std::string& path) {
    const std::string folder = workingDir + accessKey;
    const auto last = lastNamedSecond().find(folder);
    // Seconds already named here stay used, even once their pack is gone: a later pack under
    // such a name would meet the stored object of the earlier one.
    const int64_t first = last == lastNamedSecond().end() ? t : std::max(t, last->second + 1);
    const std::set<std::string> queued = queuedFileNames();
    for (int64_t shift = 0; shift <= kMaxNameShifts; ++shift) {
        path = pizFilePath(workingDir, accessKey, first + shift);
        if (queued.count(path) == 0 && !fileExists(path)) {
            t = first + shift;
            lastNamedSecond()[folder] = t;
            return true;
        }
    }
    return false;
}

}  // namespace corvane
