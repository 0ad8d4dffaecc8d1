// The upload queue: two tables in the SQLite file ".load" of the working directory.
//   file_to_upload  image pack files waiting for upload (flag 0) or for deletion (flag 1)
//   file_to_delete  uploaded files waiting for removal from disk (flag 0)
// Every operation runs one statement on the single shared connection, returns 0 or -1 and never
// throws (except isTableExist); failures are logged with their SQLite text.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "base/calibFacts.h"
#include "sqliteDB/CppSQLite3.h"

namespace corvane {

// The identity values and calibration facts that travel with one image pack file.
struct StEyeImageInfo : StCalibFacts {
    std::string AccessKey;
    std::string SN;
};

// One file_to_upload row.
struct StFileToUpload {
    uint32_t file_id = 0;
    std::string file_name;   // full path of the pack file
    int64_t time_stamp = 0;  // seconds since 1970-01-01 UTC
    uint32_t flag = 0;       // 0 waiting for upload, 1 uploaded and registered
    StEyeImageInfo eyeImageInfo;
};

// One file_to_delete row.
struct StFileToDelete {
    int32_t file_id = 0;
    std::string file_name;
    int32_t flag = 0;
};

class CDBTools {
  public:
    static constexpr char kFileToUploadTable[] = "file_to_upload";
    static constexpr char kFileToDeleteTable[] = "file_to_delete";

    // The single connection, created on first use; lives while the library is loaded. Opening
    // and closing it must not overlap with the operations below.
    static CppSQLite3DB& getInstance();

    // Whether the table exists; the one operation that lets CppSQLite3Exception through. The name
    // is compared as a value, never pasted into the SQL.
    static bool isTableExist(const char* table);
    static int createFileToUploadTbl();
    static int createFileToDeleteTbl();
    // Insert or replace by file_id; every value bound, never pasted into the SQL.
    static int insertFileToUploadTbl(const StFileToUpload& row);
    // Sets flag of the row matching both file_id and time_stamp.
    static int updateFileToUploadTbl(const StFileToUpload& row);
    // Rows with flag 0, every field read; appended to rows.
    static int getFileToUploadTbl(std::list<StFileToUpload>& rows);
    // Every row, only file_id, file_name, time_stamp and flag read.
    static int getAllFileToUploadTbl(std::list<StFileToUpload>& rows);
    // Gives the row matching file_id and time_stamp a new file_name and time_stamp, in one
    // statement (so the row names the old file or the new one, never anything between).
    static int moveFileToUploadTbl(const StFileToUpload& row, const std::string& fileName,
                                   int64_t timeStamp);
    static int deleteFileToUploadTbl(uint32_t fileId);
    static int insertFileToDeleteTbl(const StFileToDelete& row);
    static int deleteFileToDeleteTbl(const StFileToDelete& row);
    static int getFileToDeleteTbl(std::list<StFileToDelete>& rows);
};

}  // namespace corvane
