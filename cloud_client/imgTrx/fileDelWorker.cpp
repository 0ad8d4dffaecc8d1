#include "imgTrx/fileDelWorker.h"

#include <cstdio>
#include <list>

#include "CertMgr/SystemVariable.h"
#include "imgTrx/fileContents.h"
#include "imgTrx/pipelineProbe.h"
#include "log/LogFile.h"
#include "sqliteDB/DBTools.h"

namespace corvane {

CFileDelWorker::~CFileDelWorker() {
    stopThread();
}

int CFileDelWorker::notify() {
    LOG_TRACE("Enter function  CFileDelWorker::notify");
    requestWake();
    return 0;
}

int CFileDelWorker::stop() {
    stopThread();
    return 0;
}

int CFileDelWorker::doWork() {
    LOG_TRACE("Enter into function  CFileDelWorker::doWork()");
    int result = 0;
    std::list<StFileToDelete> rows;
    CDBTools::getFileToDeleteTbl(rows);
    LOG_TRACE("Inside function  CFileDelWorker::doWork(): %d files need to be deleted",
              static_cast<int>(rows.size()));
    const std::string workingDir = CSystemVariable::instance()->workingDir();
    for (const StFileToDelete& row : rows) {
        detail::probePipeline("delete.row");
        const std::string path = escapeForLog(row.file_name);
        // A row can only ever remove an image pack of this working directory.
        result = isPackFileOf(workingDir, row.file_name) ? std::remove(row.file_name.c_str()) : -1;
        if (result != 0) {
            result = -1;
            LOG_TRACE("Inside function  CFileDelWorker::doWork(), file = %s removed failed",
                      path.c_str());
            continue;
        }
        LOG_TRACE("Inside  function  CFileDelWorker::doWork(), file = %s removed successfully",
                  path.c_str());
        detail::probePipeline("delete.removed");
        CDBTools::deleteFileToDeleteTbl(row);
        detail::probePipeline("delete.unqueued");
        CDBTools::deleteFileToUploadTbl(static_cast<uint32_t>(row.file_id));
    }
    LOG_TRACE("Exit function  CFileDelWorker::doWork() with code =  %d", result);
    return result;
}

}  // namespace corvane
