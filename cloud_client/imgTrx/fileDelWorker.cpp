#include "imgTrx/fileDelWorker.h"

#include <filesystem>
#include <list>
#include <string>
#include <system_error>

#include "base/fileContents.h"
#include "base/pathText.h"
#include "imgTrx/pipelineProbe.h"
#include "log/LogFile.h"
#include "sqliteDB/DBTools.h"

namespace corvane {

CFileDelWorker::~CFileDelWorker() {
    stopThread();
}

int CFileDelWorker::notify() {
    LOG_TRACE("Enter function  CFileDelWorker::notify");
    wake();
    return 0;
}

int CFileDelWorker::stop() {
    stopThread();
    return 0;
}

namespace {

enum class Removal { kRemoved, kAlreadyGone, kFailed };

// Removes the pack file. A file that is not there any more (a crash between its removal and its
// rows' deletion, or someone else removed it) has reached the state the removal is for.
Removal removePack(const std::string& path) {
    std::error_code error;
    if (std::filesystem::remove(toFsPath(path), error)) {
        return Removal::kRemoved;
    }
    return error ? Removal::kFailed : Removal::kAlreadyGone;
}

}  // namespace

int CFileDelWorker::doWork() {
    LOG_TRACE("Enter into function  CFileDelWorker::doWork()");
    int result = 0;
    std::list<StFileToDelete> rows;
    CDBTools::getFileToDeleteTbl(rows);
    LOG_TRACE("Inside function  CFileDelWorker::doWork(): %d files need to be deleted",
              static_cast<int>(rows.size()));
    const std::string& workingDir = m_context.workingDir;
    for (const StFileToDelete& row : rows) {
        detail::probePipeline("delete.row");
        const std::string path = escapeForLog(row.file_name);
        // A row can only ever remove an image pack of this working directory.
        const Removal removal =
            isPackFileOf(workingDir, row.file_name) ? removePack(row.file_name) : Removal::kFailed;
        if (removal == Removal::kFailed) {
            result = -1;
            LOG_TRACE("Inside function  CFileDelWorker::doWork(), file = %s removed failed",
                      path.c_str());
            continue;
        }
        result = 0;
        if (removal == Removal::kRemoved) {
            LOG_TRACE("Inside  function  CFileDelWorker::doWork(), file = %s removed successfully",
                      path.c_str());
        } else {
            LOG_TRACE(
                "Inside  function  CFileDelWorker::doWork(), file = %s was already gone, its rows "
                "are deleted",
                path.c_str());
        }
        detail::probePipeline("delete.removed");
        CDBTools::deleteFileToDeleteTbl(row);
        detail::probePipeline("delete.unqueued");
        CDBTools::deleteFileToUploadTbl(static_cast<uint32_t>(row.file_id));
    }
    LOG_TRACE("Exit function  CFileDelWorker::doWork() with code =  %d", result);
    // A file that cannot be removed now keeps its rows for the next pass; the worker itself
    // keeps going, or every pack uploaded later in this session would stay on disk.
    return 0;
}

}  // namespace corvane
