/*
 * Sweeps after a crash in two steps. First it reads both queue tables, collects every file name
 * they mention, and deletes uploaded rows whose file is gone and for which no removal is waiting.
 * Then it lists the pack folder and removes partial packs and packs that no row names. Nothing is
 * touched when either table cannot be read.
 */
#include "imgTrx/leftoverSweep.h"

#include <filesystem>
#include <list>
#include <set>
#include <system_error>
#include <vector>

#include "base/pathText.h"
#include "imgTrx/folderListing.h"
#include "log/LogFile.h"
#include "sqliteDB/DBTools.h"

namespace corvane {

namespace {

constexpr char kPackExtension[] = ".piz";
constexpr char kPartialExtension[] = ".piz.part";

bool endsWith(const std::string& text, const std::string& end) {
    // Strictly longer than the ending, so a name that is only the extension never matches.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The last step of a path, whichever separator the row was written with.
std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a clear "not there" counts: a file that cannot be looked at is not taken for gone.
bool isGone(const std::string& path) {
    std::error_code error;
    // A missing path reports not_found even with the error set; any other failure reports none, so
    // that file counts as present.
    return std::filesystem::symlink_status(toFsPath(path), error).type() ==
           std::filesystem::file_type::not_found;
}

void removeLeftover(const std::string& path, const char* what) {
    std::error_code error;
    std::filesystem::remove(toFsPath(path), error);
    if (error) {
        LOG_TRACE("Inside function CImgTrxMgr::init(): removing %s, %s, failed, errno = %d",
                  escapeForLog(path).c_str(), what, error.value());
        return;
    }
    LOG_TRACE("Inside function CImgTrxMgr::init(): removed %s, %s", escapeForLog(path).c_str(),
              what);
}

}  // namespace

void sweepCrashLeftovers(const std::string& packFolder) {
    std::list<StFileToUpload> uploads;
    std::list<StFileToDelete> removals;
    if (CDBTools::getAllFileToUploadTbl(uploads) != 0 ||
        CDBTools::getFileToDeleteTbl(removals) != 0) {
        LOG_TRACE("Inside function CImgTrxMgr::init(): the queue cannot be read, nothing swept");
        return;
    }
    // Holds bare file names, so rows compare with folder entries by name alone.
    std::set<std::string> named;
    std::set<int32_t> removalIds;
    for (const StFileToDelete& row : removals) {
        named.insert(fileNameOf(row.file_name));
        removalIds.insert(row.file_id);
    }
    for (const StFileToUpload& row : uploads) {
        named.insert(fileNameOf(row.file_name));
        // Only an uploaded row (flag 1) whose id has no removal row and whose file is surely gone:
        // with removal ids {7}, upload row 7 is left to the delete worker.
        if (row.flag == 1 && removalIds.count(static_cast<int32_t>(row.file_id)) == 0 &&
            isGone(row.file_name)) {
            if (CDBTools::deleteFileToUploadTbl(row.file_id) == 0) {
                LOG_TRACE(
                    "Inside function CImgTrxMgr::init(): deleted the uploaded row of %s, its file "
                    "is gone",
                    escapeForLog(row.file_name).c_str());
            }
        }
    }

    std::vector<FolderEntry> entries;
    if (!listFolder(packFolder, entries)) {
        return;
    }
    for (const FolderEntry& entry : entries) {
        if (entry.kind != FolderEntryKind::kFile) {
            continue;
        }
        // The ".piz.part" test comes first, because such a name never ends in ".piz" and is
        // removed whether or not a row names it.
        const std::string path = packFolder + "/" + entry.name;
        if (endsWith(entry.name, kPartialExtension)) {
            removeLeftover(path, "a pack left half written");
        } else if (endsWith(entry.name, kPackExtension) && named.count(entry.name) == 0) {
            removeLeftover(path, "a pack no queue row names");
        }
    }
}

}  // namespace corvane
