#include "sqliteDB/DBTools.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/pathText.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

constexpr char kCreateFileToDelete[] =
    "CREATE TABLE file_to_delete("
    "file_id INT PRIMARY KEY NOT NULL, "
    "file_name TEXT NOT NULL, "
    "flag INT NOT NULL);";

constexpr char kInsertFileToDelete[] =
    "INSERT OR REPLACE INTO file_to_delete (file_id, file_name, flag) VALUES (?1, ?2, ?3);";

// A score as stored: the float in printf's general notation with 6 significant digits.
std::string scoreText(float score) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(score));
    return text;
}

// How a calibration fact is declared, bound and read in file_to_upload, by its type: texts as
// text, numbers as integers, scores as their text.
const char* factColumnType(const std::string&) {
    return "TEXT";
}
const char* factColumnType(int32_t) {
    return "INT";
}
const char* factColumnType(float) {
    return "TEXT";
}
void bindFact(CppSQLite3Statement& statement, int parameter, const std::string& text) {
    statement.bind(parameter, text);
}
void bindFact(CppSQLite3Statement& statement, int parameter, int32_t number) {
    statement.bind(parameter, number);
}
void bindFact(CppSQLite3Statement& statement, int parameter, float score) {
    statement.bind(parameter, scoreText(score));
}
void readFact(const CppSQLite3Query& query, const char* column, std::string& text) {
    text = query.textField(column, "");
}
void readFact(const CppSQLite3Query& query, const char* column, int32_t& number) {
    number = query.intField(column, 0);
}
void readFact(const CppSQLite3Query& query, const char* column, float& score) {
    score = static_cast<float>(query.doubleField(column, 0.0));
}

// file_to_upload's columns in their stored order: the queue's own, the calibration facts, then
// the pack's identity.
std::string createFileToUploadSql() {
    std::string sql =
        "CREATE TABLE file_to_upload("
        "file_id INT PRIMARY KEY NOT NULL, "
        "file_name TEXT NOT NULL, "
        "time_stamp INTEGER, "
        "flag INTEGER, ";
    const StCalibFacts shape;
    forEachCalibFact(
        [&](const char* name, const auto& fact) {
            sql += std::string(name) + " " + factColumnType(fact) + ", ";
        },
        shape);
    return sql + "AccessKey TEXT, SN TEXT);";
}

// Inserts a whole row; parameter n binds the n-th column named.
std::string insertFileToUploadSql() {
    std::string columns = "file_id, file_name, time_stamp, flag";
    const StCalibFacts shape;
    forEachCalibFact([&](const char* name, const auto&) { columns += std::string(", ") + name; },
                     shape);
    columns += ", AccessKey, SN";
    std::string values;
    const auto count = static_cast<int>(std::count(columns.begin(), columns.end(), ',')) + 1;
    for (int parameter = 1; parameter <= count; ++parameter) {
        values += (parameter == 1 ? "?" : ", ?") + std::to_string(parameter);
    }
    return "INSERT OR REPLACE INTO file_to_upload (" + columns + ") VALUES (" + values + ");";
}

// The exception's text made safe for one log entry: SQLite's messages can quote values that came
// from outside (paths, the caller's texts).
std::string logText(const CppSQLite3Exception& error) {
    return escapeForLog(error.message());
}

// The texts that begin a failed operation's log line; the exception's text, or "unknown" for an
// exception of another type, follows.
constexpr char kUploadCreateFailed[] = "table \"file_to_upload\" create err, msg : ";
constexpr char kDeleteCreateFailed[] = "table \"file_to_delete\" create err, msg : ";
constexpr char kUploadFailed[] = "table \"file_to_upload\" update err, msg : ";
constexpr char kDeleteFailed[] = "table \"file_to_delete\" update err, msg : ";
constexpr char kDeleteRowFailed[] = "delete file_to_delete error, msg : ";
constexpr char kBareFailure[] = "";

// Runs one table operation: 0 when it completes; otherwise one log line, failurePrefix followed
// by what went wrong, and -1. Nothing is thrown past it.
template <typename Operation>
int guarded(const char* failurePrefix, Operation&& operation) {
    try {
        operation();
        return 0;
    } catch (const CppSQLite3Exception& error) {
        LOG_TRACE("%s%s", failurePrefix, logText(error).c_str());
    } catch (...) {
        LOG_TRACE("%s%s", failurePrefix, "unknown");
    }
    return -1;
}

// One upload row; with everything false only the queue columns are read.
StFileToUpload readUploadRow(const CppSQLite3Query& query, bool everything) {
    StFileToUpload row;
    row.file_id = static_cast<uint32_t>(query.intField("file_id", 0));
    // A row of an earlier version may hold the path as ANSI bytes: read in the one form, UTF-8.
    row.file_name = pathTextFromOutside(query.textField("file_name", ""));
    row.time_stamp = query.int64Field("time_stamp", 0);
    row.flag = static_cast<uint32_t>(query.intField("flag", 0));
    if (everything) {
        StEyeImageInfo& info = row.eyeImageInfo;
        forEachCalibFact([&](const char* column, auto& fact) { readFact(query, column, fact); },
                         info);
        info.AccessKey = query.textField("AccessKey", "");
        info.SN = query.textField("SN", "");
    }
    return row;
}

// Appends one upload row per result row; rows read before a failure stay in the list.
void readUploadRows(const char* sql, bool everything, std::list<StFileToUpload>& rows) {
    CppSQLite3Query query = CDBTools::getInstance().runQuery(sql);
    while (!query.atEnd()) {
        rows.push_back(readUploadRow(query, everything));
        query.stepRow();
    }
    query.finish();
}

}  // namespace

CppSQLite3DB& CDBTools::getInstance() {
    static CppSQLite3DB connection;  // initialised once, even when threads race to it
    return connection;
}

bool CDBTools::isTableExist(const char* table) {
    return getInstance().hasTable(table);
}

int CDBTools::createFileToUploadTbl() {
    static const std::string sql = createFileToUploadSql();
    return guarded(kUploadCreateFailed, [&] { getInstance().runStatement(sql.c_str()); });
}

int CDBTools::createFileToDeleteTbl() {
    return guarded(kDeleteCreateFailed, [&] { getInstance().runStatement(kCreateFileToDelete); });
}

int CDBTools::insertFileToUploadTbl(const StFileToUpload& row) {
    static const std::string sql = insertFileToUploadSql();
    return guarded(kUploadFailed, [&] {
        const StEyeImageInfo& info = row.eyeImageInfo;
        CppSQLite3Statement statement = getInstance().prepareStatement(sql.c_str());
        int parameter = 0;
        statement.bind(++parameter, static_cast<int64_t>(row.file_id));  // unsigned 32-bit value
        statement.bind(++parameter, row.file_name);
        statement.bind(++parameter, static_cast<int64_t>(row.time_stamp));
        statement.bind(++parameter, static_cast<int64_t>(row.flag));
        forEachCalibFact(
            [&](const char*, const auto& fact) { bindFact(statement, ++parameter, fact); }, info);
        statement.bind(++parameter, info.AccessKey);
        statement.bind(++parameter, info.SN);
        statement.run();
    });
}

int CDBTools::updateFileToUploadTbl(const StFileToUpload& row) {
    return guarded(kUploadFailed, [&] {
        char sql[160];
        std::snprintf(sql, sizeof sql,
                      "UPDATE file_to_upload SET flag = %" PRIu32 " WHERE file_id = %" PRIu32
                      " AND time_stamp =%" PRId64,
                      row.flag, row.file_id, row.time_stamp);
        getInstance().runStatement(sql);
    });
}

int CDBTools::moveFileToUploadTbl(const StFileToUpload& row, const std::string& fileName,
                                  int64_t timeStamp) {
    return guarded(kUploadFailed, [&] {
        CppSQLite3Statement statement = getInstance().prepareStatement(
            "UPDATE file_to_upload SET file_name = ?1, time_stamp = ?2 WHERE file_id = ?3 AND "
            "time_stamp = ?4;");
        statement.bind(1, fileName);
        statement.bind(2, timeStamp);
        statement.bind(3, static_cast<int64_t>(row.file_id));
        statement.bind(4, row.time_stamp);
        if (statement.run() != 1) {
            throw CppSQLite3Exception(CppSQLite3Exception::kWrapperError, "no queued row to move");
        }
    });
}

int CDBTools::getFileToUploadTbl(std::list<StFileToUpload>& rows) {
    return guarded(kUploadFailed, [&] {
        readUploadRows("SELECT * from file_to_upload WHERE flag=0", true, rows);
    });
}

int CDBTools::getAllFileToUploadTbl(std::list<StFileToUpload>& rows) {
    return guarded(kUploadFailed,
                   [&] { readUploadRows("SELECT * from file_to_upload", false, rows); });
}

int CDBTools::deleteFileToUploadTbl(uint32_t fileId) {
    return guarded(kBareFailure, [&] {
        char sql[80];
        std::snprintf(sql, sizeof sql, "DELETE FROM file_to_upload WHERE file_id = %" PRIu32,
                      fileId);
        getInstance().runStatement(sql);
    });
}

int CDBTools::insertFileToDeleteTbl(const StFileToDelete& row) {
    return guarded(kDeleteFailed, [&] {
        CppSQLite3Statement statement = getInstance().prepareStatement(kInsertFileToDelete);
        statement.bind(1, static_cast<int32_t>(row.file_id));
        statement.bind(2, row.file_name);
        statement.bind(3, static_cast<int32_t>(row.flag));
        statement.run();
    });
}

int CDBTools::deleteFileToDeleteTbl(const StFileToDelete& row) {
    return guarded(kDeleteRowFailed, [&] {
        char sql[80];
        std::snprintf(sql, sizeof sql, "DELETE FROM file_to_delete WHERE file_id = %" PRId32,
                      row.file_id);
        getInstance().runStatement(sql);
    });
}

int CDBTools::getFileToDeleteTbl(std::list<StFileToDelete>& rows) {
    LOG_TRACE("Enter into function  CDBTools::getFileToDeleteTbl()");
    return guarded(kDeleteFailed, [&] {
        CppSQLite3Query query = getInstance().runQuery("SELECT * from file_to_delete WHERE flag=0");
        while (!query.atEnd()) {
            StFileToDelete row;
            row.file_id = query.intField("file_id", 0);
            row.file_name = pathTextFromOutside(query.textField("file_name", ""));
            row.flag = query.intField("flag", 0);
            rows.push_back(std::move(row));
            query.stepRow();
        }
        query.finish();
    });
}

}  // namespace corvane
