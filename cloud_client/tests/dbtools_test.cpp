// White-box tests of the upload queue: the SQLite wrapper and CDBTools on a real database file in
// a private folder. The code under test opens the file; what it stored is read back through a
// connection of the test's own, with SQLite's C interface.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/LogFile.h"
#include "sqliteDB/CppSQLite3.h"
#include "sqliteDB/DBTools.h"
#include "testSupport.h"

namespace corvane {
namespace {

using corvane_test::logMessages;
using corvane_test::readFile;
using corvane_test::TempDir;

using Row = std::vector<std::optional<std::string>>;  // NULL as nullopt

// The test's own connection to the database file.
class Direct {
  public:
    // The flags leave out SQLITE_OPEN_CREATE, so the file must already exist; in these tests the
    // code under test has created it in SetUp before any Direct is made.
    explicit Direct(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    ~Direct() { sqlite3_close(m_db); }
    // Copying is deleted because two copies would each close the same handle in their destructors.
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;

    // Runs one or more statements with no result callback. SQLite allocates the error text and
    // sqlite3_free releases it, a no-op when it stayed null. A failure is a non-fatal expectation
    // that quotes the statement.
    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error != nullptr ? error : "") << " in " << sql;
        sqlite3_free(error);
    }

    // Reads every column as text, so numbers come back in SQLite's own text form, for example the
    // integer 4294967295 as "4294967295". A NULL becomes nullopt. If preparing fails, statement
    // stays null, the loop is skipped and the result is empty.
    std::vector<Row> rows(const std::string& sql) {
        std::vector<Row> out;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db);
        // The null check keeps a failed prepare from reaching sqlite3_step; sqlite3_finalize below
        // accepts the null pointer.
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // sqlite3_column_text gives a null pointer for a NULL value, which is how NULL is
                // told apart from an empty string.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row.push_back(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
            }
            out.push_back(row);
        }
        sqlite3_finalize(statement);
        return out;
    }

    std::string one(const std::string& sql) {
        const std::vector<Row> result = rows(sql);
        return result.empty() || result[0].empty() || !result[0][0] ? "<none>" : *result[0][0];
    }

  private:
    sqlite3* m_db = nullptr;
};

// Builds a fully filled row whose file name comes from the id, for example id 7 gives
// "/data/AK/7.piz". The two scores, 0.85 and 85.5, check that floats stored as text read back
// unchanged.
StFileToUpload uploadRow(uint32_t id, int64_t timeStamp, uint32_t flag = 0) {
    StFileToUpload row;
    row.file_id = id;
    row.file_name = "/data/AK/" + std::to_string(id) + ".piz";
    row.time_stamp = timeStamp;
    row.flag = flag;
    row.eyeImageInfo.AccessKey = "AK";
    row.eyeImageInfo.SN = "SN-1";
    row.eyeImageInfo.sdkVersion = "2.1.0";
    row.eyeImageInfo.deviceId_A = "devA";
    row.eyeImageInfo.deviceId_B = "devB";
    row.eyeImageInfo.firmwareVersion_A = "fwA";
    row.eyeImageInfo.firmwareVersion_B = "fwB";
    row.eyeImageInfo.calibrationPoints = 5;
    row.eyeImageInfo.leftScore = 0.85f;
    row.eyeImageInfo.rightScore = 85.5f;
    return row;
}

// Compares field by field so a failure names the exact member. The floats are compared exactly,
// because text stored by the code must parse back to the very same float.
void expectSameRow(const StFileToUpload& actual, const StFileToUpload& expected) {
    EXPECT_EQ(actual.file_id, expected.file_id);
    EXPECT_EQ(actual.file_name, expected.file_name);
    EXPECT_EQ(actual.time_stamp, expected.time_stamp);
    EXPECT_EQ(actual.flag, expected.flag);
    const StEyeImageInfo& a = actual.eyeImageInfo;
    const StEyeImageInfo& e = expected.eyeImageInfo;
    EXPECT_EQ(a.AccessKey, e.AccessKey);
    EXPECT_EQ(a.SN, e.SN);
    EXPECT_EQ(a.sdkVersion, e.sdkVersion);
    EXPECT_EQ(a.deviceId_A, e.deviceId_A);
    EXPECT_EQ(a.deviceId_B, e.deviceId_B);
    EXPECT_EQ(a.firmwareVersion_A, e.firmwareVersion_A);
    EXPECT_EQ(a.firmwareVersion_B, e.firmwareVersion_B);
    EXPECT_EQ(a.calibrationPoints, e.calibrationPoints);
    EXPECT_EQ(a.leftScore, e.leftScore);  // exactly the same float
    EXPECT_EQ(a.rightScore, e.rightScore);
}

// Each test: a fresh ".load" in a private folder on the shared connection, and the log open.
class QueueDatabase : public ::testing::Test {
  protected:
    // The log opens first, so any error from opening the database is written to this test's log.
    // Each test gets a new TempDir, so ".load" does not exist yet and openFile creates it empty;
    // tables are made only by tests that call createTables.
    void SetUp() override {
        ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
        m_path = m_dir.file(".load");
        CDBTools::getInstance().openFile(m_path);
    }
    // CDBTools is a process-wide singleton, so its connection is closed here and does not carry
    // over into the next test.
    void TearDown() override {
        CDBTools::getInstance().closeFile();
        CLogFile::instance().close();
    }
    // A failed ASSERT here returns only from this helper, so the calling test keeps running after
    // it.
    void createTables() {
        ASSERT_EQ(CDBTools::createFileToUploadTbl(), 0);
        ASSERT_EQ(CDBTools::createFileToDeleteTbl(), 0);
    }
    // Reads this test's log file and splits it into messages with logMessages, for exact
    // comparison.
    std::vector<std::string> log() const {
        return logMessages(readFile(m_dir.file("Corvane.log")));
    }

    TempDir m_dir;
    std::string m_path;
};

TEST_F(QueueDatabase, CreatesBothTablesWithTheirExactColumns) {
    EXPECT_FALSE(CDBTools::isTableExist(CDBTools::kFileToUploadTable));
    EXPECT_FALSE(CDBTools::isTableExist(CDBTools::kFileToDeleteTable));
    createTables();
    EXPECT_TRUE(CDBTools::isTableExist("file_to_upload"));
    EXPECT_TRUE(CDBTools::isTableExist("file_to_delete"));
    // If the name were pasted into a quoted SQL literal, this text would make the condition true.
    // It must match nothing, so the name has to be compared as a value.
    EXPECT_FALSE(CDBTools::isTableExist("file_to_upload' or '1'='1"));

    Direct db(m_path);
    // name, declared type, NOT NULL, primary key position
    const std::vector<Row> upload = {
        {"file_id", "INT", "1", "1"},
        {"file_name", "TEXT", "1", "0"},
        {"time_stamp", "INTEGER", "0", "0"},
        {"flag", "INTEGER", "0", "0"},
        {"sdkVersion", "TEXT", "0", "0"},
        {"deviceId_A", "TEXT", "0", "0"},
        {"deviceId_B", "TEXT", "0", "0"},
        {"firmwareVersion_A", "TEXT", "0", "0"},
        {"firmwareVersion_B", "TEXT", "0", "0"},
        {"calibrationPoints", "INT", "0", "0"},
        {"leftScore", "TEXT", "0", "0"},
        {"rightScore", "TEXT", "0", "0"},
        {"AccessKey", "TEXT", "0", "0"},
        {"SN", "TEXT", "0", "0"},
    };
    // "notnull" is quoted because NOTNULL is an SQLite keyword. pk is the column's position in the
    // primary key, and 0 means it is not part of it.
    EXPECT_EQ(
        db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('file_to_upload')"),
        upload);
    // All three columns of file_to_delete are NOT NULL, and here flag is declared INT rather than
    // INTEGER.
    const std::vector<Row> remove = {
        {"file_id", "INT", "1", "1"}, {"file_name", "TEXT", "1", "0"}, {"flag", "INT", "1", "0"}};
    EXPECT_EQ(
        db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('file_to_delete')"),
        remove);
    // INT, not INTEGER: file_id is an ordinary unique key, not the row id.
    EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                     "tbl_name='file_to_upload'"),
              "1");

    // Creating an existing table fails with -1. The log keeps SQLite's own code and text in the
    // form "table \"name\" create err, msg : CODE[n]: text", one entry per failed call.
    EXPECT_EQ(CDBTools::createFileToUploadTbl(), -1);
    EXPECT_EQ(CDBTools::createFileToDeleteTbl(), -1);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "table \"file_to_upload\" create err, msg : SQLITE_ERROR[1]: table "
                         "file_to_upload already exists",
                         "table \"file_to_delete\" create err, msg : SQLITE_ERROR[1]: table "
                         "file_to_delete already exists"}));
}

TEST_F(QueueDatabase, InsertStoresEveryValueAsGivenAndReplacesBySameId) {
    createTables();
    // 4294967295 is the largest uint32_t. It must be stored as that positive integer and not wrap
    // to -1. The negative 64-bit time stamp and the negative point count below check signed
    // storage too.
    StFileToUpload row = uploadRow(4294967295u, -1234567890123, 0);
    // Quotes and SQL-like text have to be stored verbatim, which holds only if the values are
    // bound and not spliced into the statement.
    row.file_name = "/data/O'Brien's \"eyes\"/1.piz";
    row.eyeImageInfo.sdkVersion = "x'); DROP TABLE file_to_upload; --";
    row.eyeImageInfo.calibrationPoints = -3;
    ASSERT_EQ(CDBTools::insertFileToUploadTbl(row), 0);

    Direct db(m_path);
    // typeof(leftScore) is text, and 0.85f is stored as "0.85", the short form rather than the
    // float widened to a double.
    EXPECT_EQ(db.rows("SELECT typeof(file_id), file_id, file_name, time_stamp, typeof(leftScore), "
                      "leftScore, rightScore, sdkVersion, calibrationPoints FROM file_to_upload"),
              (std::vector<Row>{{"integer", "4294967295", "/data/O'Brien's \"eyes\"/1.piz",
                                 "-1234567890123", "text", "0.85", "85.5",
                                 "x'); DROP TABLE file_to_upload; --", "-3"}}));
    std::list<StFileToUpload> rows;
    ASSERT_EQ(CDBTools::getFileToUploadTbl(rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    expectSameRow(rows.front(), row);

    // The same number again replaces the whole row.
    StFileToUpload replacement = uploadRow(4294967295u, 7, 0);
    // The replacement clears all image data, so every old column value must disappear along with
    // it. A tiny score stored in exponent form ("1e-07") must also read back exactly.
    replacement.eyeImageInfo = StEyeImageInfo();
    replacement.eyeImageInfo.leftScore = 1e-7f;
    ASSERT_EQ(CDBTools::insertFileToUploadTbl(replacement), 0);
    EXPECT_EQ(
        db.rows("SELECT file_name, time_stamp, sdkVersion, SN, leftScore FROM file_to_upload"),
        (std::vector<Row>{{replacement.file_name, "7", "", "", "1e-07"}}));
    rows.clear();
    ASSERT_EQ(CDBTools::getFileToUploadTbl(rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    expectSameRow(rows.front(), replacement);

    StFileToDelete toDelete;
    toDelete.file_id = 9;
    toDelete.file_name = "/data/it's.piz";
    // Inserting the same file_id into file_to_delete again replaces the row, and flag is stored as
    // 0 when left at its default.
    ASSERT_EQ(CDBTools::insertFileToDeleteTbl(toDelete), 0);
    toDelete.file_name = "/data/again.piz";
    ASSERT_EQ(CDBTools::insertFileToDeleteTbl(toDelete), 0);
    EXPECT_EQ(db.rows("SELECT file_id, file_name, flag FROM file_to_delete"),
              (std::vector<Row>{{"9", "/data/again.piz", "0"}}));
    // Successful operations write nothing to the log.
    EXPECT_TRUE(log().empty());
}

TEST_F(QueueDatabase, UpdateNeedsBothIdAndTimeStampAndReadsSelectByFlag) {
    createTables();
    ASSERT_EQ(CDBTools::insertFileToUploadTbl(uploadRow(1, 100)), 0);
    ASSERT_EQ(CDBTools::insertFileToUploadTbl(uploadRow(2, 200)), 0);

    // The update matches on both file_id and time_stamp. With a wrong time stamp it changes no
    // row, yet it still returns 0.
    StFileToUpload update = uploadRow(1, 101, 1);  // right number, wrong time stamp
    EXPECT_EQ(CDBTools::updateFileToUploadTbl(update), 0);
    Direct db(m_path);
    EXPECT_EQ(db.one("SELECT flag FROM file_to_upload WHERE file_id=1"), "0");
    update.time_stamp = 100;
    EXPECT_EQ(CDBTools::updateFileToUploadTbl(update), 0);
    EXPECT_EQ(db.one("SELECT flag FROM file_to_upload WHERE file_id=1"), "1");

    std::list<StFileToUpload> waiting;
    // getFileToUploadTbl returns only rows whose flag is 0. Row 1 now has flag 1, so only row 2 is
    // read back, with all its image columns.
    ASSERT_EQ(CDBTools::getFileToUploadTbl(waiting), 0);
    ASSERT_EQ(waiting.size(), 1u);
    expectSameRow(waiting.front(), uploadRow(2, 200));

    // Every row, with only the queue columns read.
    std::list<StFileToUpload> all;
    // getAllFileToUploadTbl ignores the flag but fills only id, name, time stamp and flag. That is
    // why the expected first row has default image data.
    ASSERT_EQ(CDBTools::getAllFileToUploadTbl(all), 0);
    ASSERT_EQ(all.size(), 2u);
    StFileToUpload first = uploadRow(1, 100, 1);
    first.eyeImageInfo = StEyeImageInfo();
    expectSameRow(all.front(), first);

    EXPECT_EQ(CDBTools::deleteFileToUploadTbl(1), 0);
    EXPECT_EQ(CDBTools::deleteFileToUploadTbl(77), 0);  // matches nothing: not an error
    // Only row 2 is left after deleting row 1; the delete of id 77 found nothing and changed
    // nothing.
    EXPECT_EQ(db.one("SELECT group_concat(file_id) FROM file_to_upload"), "2");
}

TEST_F(QueueDatabase, EmptyTablesAndNullColumnsReadAsNothing) {
    createTables();
    std::list<StFileToUpload> uploads;
    std::list<StFileToDelete> deletes;
    // On an empty table each read returns 0 and adds nothing.
    EXPECT_EQ(CDBTools::getFileToUploadTbl(uploads), 0);
    EXPECT_EQ(CDBTools::getAllFileToUploadTbl(uploads), 0);
    EXPECT_EQ(CDBTools::getFileToDeleteTbl(deletes), 0);
    EXPECT_TRUE(uploads.empty());
    EXPECT_TRUE(deletes.empty());

    Direct db(m_path);
    db.exec("INSERT INTO file_to_upload (file_id, file_name, flag) VALUES (7, 'n', 0)");
    // Row 8 gets a NULL flag and time stamp. The flag-0 read skips it, because NULL does not
    // compare equal to 0.
    db.exec("INSERT INTO file_to_upload (file_id, file_name) VALUES (8, 'm')");
    ASSERT_EQ(CDBTools::getFileToUploadTbl(uploads), 0);
    ASSERT_EQ(uploads.size(), 1u);
    StFileToUpload expected;
    expected.file_id = 7;
    expected.file_name = "n";
    expectSameRow(uploads.front(), expected);
    uploads.clear();
    ASSERT_EQ(CDBTools::getAllFileToUploadTbl(uploads), 0);
    ASSERT_EQ(uploads.size(), 2u);
    // When every row is read, a NULL column comes back as 0.
    EXPECT_EQ(uploads.back().flag, 0u);  // NULL
    EXPECT_EQ(uploads.back().time_stamp, 0);

    // The row with flag 1 is not returned by getFileToDeleteTbl, so only ids 3 and 5 come back, in
    // that order.
    db.exec("INSERT INTO file_to_delete VALUES (3, 'a', 0), (4, 'b', 1), (5, 'c', 0)");
    ASSERT_EQ(CDBTools::getFileToDeleteTbl(deletes), 0);
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes.front().file_id, 3);
    EXPECT_EQ(deletes.back().file_name, "c");
    StFileToDelete gone;
    gone.file_id = 3;
    // Only file_id is set, and the delete removes row 3 alone; the empty file name does not need
    // to match.
    EXPECT_EQ(CDBTools::deleteFileToDeleteTbl(gone), 0);
    EXPECT_EQ(db.one("SELECT group_concat(file_id) FROM file_to_delete"), "4,5");
    // getFileToDeleteTbl writes an entry line on every call, even when it succeeds, so two calls
    // leave two lines.
    EXPECT_EQ(log(),
              (std::vector<std::string>{"Enter into function  CDBTools::getFileToDeleteTbl()",
                                        "Enter into function  CDBTools::getFileToDeleteTbl()"}));
}

TEST_F(QueueDatabase, EveryOperationLogsDatabaseNotOpenInItsOwnTextAndFails) {
    // With the shared connection closed, every operation must return -1 rather than throw. All
    // upload operations except create and delete log "update err". getFileToDeleteTbl logs its
    // entry line before the error.
    CDBTools::getInstance().closeFile();
    std::list<StFileToUpload> uploads;
    std::list<StFileToDelete> deletes;
    const std::string notOpen = "CPPSQLITE_ERROR[1000]: Database not open";
    const std::string upload = "table \"file_to_upload\" update err, msg : " + notOpen;
    const std::string remove = "table \"file_to_delete\" update err, msg : " + notOpen;
    struct Case {
        std::function<int()> operation;
        std::vector<std::string> logged;
    } cases[] = {
        {CDBTools::createFileToUploadTbl,
         {"table \"file_to_upload\" create err, msg : " + notOpen}},
        {CDBTools::createFileToDeleteTbl,
         {"table \"file_to_delete\" create err, msg : " + notOpen}},
        {[] { return CDBTools::insertFileToUploadTbl(uploadRow(1, 1)); }, {upload}},
        {[] { return CDBTools::updateFileToUploadTbl(uploadRow(1, 1)); }, {upload}},
        {[&] { return CDBTools::getFileToUploadTbl(uploads); }, {upload}},
        {[&] { return CDBTools::getAllFileToUploadTbl(uploads); }, {upload}},
        {[] { return CDBTools::deleteFileToUploadTbl(1); }, {notOpen}},
        {[] { return CDBTools::insertFileToDeleteTbl(StFileToDelete()); }, {remove}},
        {[] { return CDBTools::deleteFileToDeleteTbl(StFileToDelete()); },
         {"delete file_to_delete error, msg : " + notOpen}},
        {[&] { return CDBTools::getFileToDeleteTbl(deletes); },
         {"Enter into function  CDBTools::getFileToDeleteTbl()", remove}},
    };
    std::vector<std::string> expectedLog;
    for (const Case& c : cases) {
        // The last expected line is streamed so that a failure names the case it came from.
        EXPECT_EQ(c.operation(), -1) << c.logged.back();
        expectedLog.insert(expectedLog.end(), c.logged.begin(), c.logged.end());
    }
    EXPECT_EQ(log(), expectedLog);
    // isTableExist does not catch the wrapper's exception, so on a closed connection it throws
    // instead of returning false.
    try {
        CDBTools::isTableExist("file_to_upload");
        ADD_FAILURE() << "isTableExist did not throw";
    } catch (const CppSQLite3Exception& error) {
        EXPECT_EQ(error.code(), 1000);
        EXPECT_EQ(error.message(), notOpen);
    }
}

// SQLite's error text can carry outside values; here a function raises one with the row's path.
void failWithArgument(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    // The length of -1 makes SQLite take the text up to its terminating NUL, so the row's whole
    // file name becomes the error message.
    sqlite3_result_error(context, reinterpret_cast<const char*>(sqlite3_value_text(values[0])), -1);
}

TEST_F(QueueDatabase, OutsideTextInAnErrorCannotForgeLogEntries) {
    createTables();
    // The function is registered on the code's own connection, which is the one whose insert fires
    // the trigger. The trigger is created through a separate connection that closes at the end of
    // the block, before the insert runs.
    ASSERT_EQ(sqlite3_create_function(CDBTools::getInstance().handle(), "fail_with", 1, SQLITE_UTF8,
                                      nullptr, failWithArgument, nullptr, nullptr),
              SQLITE_OK);
    {
        Direct db(m_path);
        db.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON file_to_upload "
            "BEGIN SELECT fail_with(NEW.file_name); END;");
    }
    StFileToUpload row = uploadRow(1, 1);
    // The CR LF pairs followed by a header-like prefix would start a second, made-up log entry if
    // they were written raw.
    row.file_name = "x.piz\r\n\r\n[2020-01-01 00:00:00.000 log\\Forged.cpp:1]forged";
    EXPECT_EQ(CDBTools::insertFileToUploadTbl(row), -1);
    // The control characters come out as \x0D\x0A text, so the whole error stays in one log entry.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "table \"file_to_upload\" update err, msg : SQLITE_ERROR[1]: "
                         "x.piz\\x0D\\x0A\\x0D\\x0A[2020-01-01 00:00:00.000 "
                         "log\\Forged.cpp:1]forged"}));
}

TEST(CppSQLite3Exception, NamesEveryCodeAndFormatsItsText) {
    const char* const names[] = {
        "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE"};
    // Codes 0 to 25 map one to one onto the table above.
    for (int code = 0; code <= 25; ++code) {
        EXPECT_STREQ(CppSQLite3Exception::codeName(code), names[code]) << code;
    }
    struct Case {
        int code;
        const char* name;
    } others[] = {{26, "UNKNOWN_ERROR"}, {99, "UNKNOWN_ERROR"},  {100, "SQLITE_ROW"},
                  {101, "SQLITE_DONE"},  {102, "UNKNOWN_ERROR"}, {1000, "CPPSQLITE_ERROR"},
                  {-1, "UNKNOWN_ERROR"}, {2067, "UNKNOWN_ERROR"}};
    // Only 100, 101 and 1000 have names beyond 0 to 25. Every other number, whether negative, just
    // past the range or large, gives UNKNOWN_ERROR.
    for (const Case& c : others) {
        EXPECT_STREQ(CppSQLite3Exception::codeName(c.code), c.name) << c.code;
    }
    EXPECT_EQ(CppSQLite3Exception(1000, "Database not open").message(),
              "CPPSQLITE_ERROR[1000]: Database not open");
    // A null text yields the name and code followed by an empty message.
    EXPECT_EQ(CppSQLite3Exception(5, nullptr).message(), "SQLITE_BUSY[5]: ");
    EXPECT_EQ(CppSQLite3Exception(42, "x").message(), "UNKNOWN_ERROR[42]: x");
}

// The message of what operation throws; "<none>" when it does not.
std::string thrown(const std::function<void()>& operation) {
    // Only CppSQLite3Exception is caught; any other exception passes on to the test.
    try {
        operation();
    } catch (const CppSQLite3Exception& error) {
        return error.message();
    }
    return "<none>";
}

TEST_F(QueueDatabase, WrapperReportsEachMisuseWithItsText) {
    CppSQLite3DB& db = CDBTools::getInstance();
    createTables();
    // runStatement returns the number of rows changed, 2 for this two-row insert.
    EXPECT_EQ(db.runStatement("INSERT INTO file_to_delete VALUES (1, 'a', 0), (2, 'b', 0)"), 2);
    EXPECT_EQ(db.runStatement("UPDATE file_to_delete SET flag = 1"), 2);
    EXPECT_EQ(db.runCount("SELECT count(*) FROM file_to_delete"), 2);
    // When the scalar result is NULL, runCount returns the given default, here 17.
    EXPECT_EQ(db.runCount("SELECT NULL", 17), 17);

    EXPECT_EQ(thrown([&] { db.runStatement("CREATE TABLE"); }),
              "SQLITE_ERROR[1]: incomplete input");
    EXPECT_EQ(thrown([&] { db.runQuery("SELECT * FROM nope"); }),
              "SQLITE_ERROR[1]: no such table: nope");
    // A scalar query that gives no row at all throws instead of returning a default.
    EXPECT_EQ(thrown([&] { db.runCount("SELECT 1 WHERE 0"); }),
              "CPPSQLITE_ERROR[1000]: Invalid scalar query");
    EXPECT_EQ(thrown([&] { db.runStatement("INSERT INTO file_to_delete VALUES (1, 'a', 0)"); }),
              "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: file_to_delete.file_id");

    // The query starts positioned on its first row, id 1.
    CppSQLite3Query query = db.runQuery("SELECT file_id, file_name FROM file_to_delete");
    EXPECT_EQ(query.intField("file_id"), 1);
    // Field names are matched case-sensitively.
    EXPECT_EQ(thrown([&] { query.intField("FILE_ID"); }),
              "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    // The query has two columns, so index 2 is out of range.
    EXPECT_EQ(thrown([&] { query.intFieldAt(2); }),
              "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    // A live statement keeps the connection from closing; it stays usable.
    EXPECT_EQ(thrown([&] { db.closeFile(); }), "CPPSQLITE_ERROR[1000]: Unable to close database");
    EXPECT_TRUE(db.isOpen());

    // After the move the source holds no statement, so any use of it throws "Null Virtual Machine
    // pointer".
    CppSQLite3Query moved = std::move(query);
    EXPECT_EQ(thrown([&] { query.atEnd(); }),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    moved.stepRow();
    EXPECT_EQ(moved.textField("file_name"), "b");
    moved.stepRow();
    EXPECT_TRUE(moved.atEnd());
    // Past the last row, a field read returns the given default.
    EXPECT_EQ(moved.intField("file_id", -5), -5);  // no current row
    moved = db.runQuery("SELECT 'x' AS t");        // the old statement is finished first
    EXPECT_EQ(moved.textField("t"), "x");
    moved.finish();
    // After finish the statement is gone, so stepping throws just as it does on a moved-from
    // query.
    EXPECT_EQ(thrown([&] { moved.stepRow(); }),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");

    CppSQLite3DB other;
    // The missing folder is not created, so opening fails with SQLite's CANTOPEN and the object
    // stays closed.
    EXPECT_EQ(thrown([&] { other.openFile(m_dir.file("missing/folder/.load")); }),
              "SQLITE_CANTOPEN[14]: unable to open database file");
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(thrown([&] { other.runQuery("SELECT 1"); }),
              "CPPSQLITE_ERROR[1000]: Database not open");
}

TEST_F(QueueDatabase, OpeningAgainOnTheSameObjectClosesTheEarlierConnection) {
    createTables();
    // fileHeldOpen reports whether some handle of this process still has the file open.
    ASSERT_TRUE(corvane_test::fileHeldOpen(m_path));
    const std::string second = m_dir.file("second.load");
    CDBTools::getInstance().openFile(second);
    EXPECT_FALSE(corvane_test::fileHeldOpen(m_path));
    EXPECT_TRUE(corvane_test::fileHeldOpen(second));
    // The second file is new and empty, so the tables made on the first file are not seen here.
    EXPECT_FALSE(CDBTools::isTableExist("file_to_upload"));  // a new, empty file
    CDBTools::getInstance().openFile(m_path);
    EXPECT_TRUE(CDBTools::isTableExist("file_to_upload"));
    EXPECT_FALSE(corvane_test::fileHeldOpen(second));
}

TEST_F(QueueDatabase, SeveralThreadsShareTheOneConnection) {
    createTables();
    // Serialised mode: the connection has a mutex of its own (none in multi-thread mode).
    EXPECT_NE(sqlite3_db_mutex(CDBTools::getInstance().handle()), nullptr);
    constexpr int kThreads = 4;
    constexpr int kRows = 12;  // every statement commits on its own, to disk
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::atomic<int> failures{0};
    // Each worker blocks until started is set, so all threads begin their statements at about the
    // same time.
    auto worker = [&](int thread) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            go.wait(lock, [&] { return started; });
        }
        for (int i = 0; i < kRows; ++i) {
            // Ids are distinct across threads, for example thread 2 with i 5 gives 2005, so
            // inserts never replace each other.
            const auto id = static_cast<uint32_t>(thread * 1000 + i);
            std::list<StFileToUpload> uploads;
            std::list<StFileToDelete> deletes;
            StFileToDelete toDelete;
            toDelete.file_id = static_cast<int32_t>(id);
            toDelete.file_name = "f";
            // The results are OR-ed together, so any -1 makes result nonzero and the iteration
            // counts as one failure.
            int result = CDBTools::insertFileToUploadTbl(uploadRow(id, i));
            result |= CDBTools::insertFileToDeleteTbl(toDelete);
            result |= CDBTools::updateFileToUploadTbl(uploadRow(id, i, 1));
            result |= CDBTools::getFileToUploadTbl(uploads);
            result |= CDBTools::getFileToDeleteTbl(deletes);
            // Only even i delete their row: 6 of the 12 per thread, which leaves 4 × 12 / 2 = 24
            // rows in file_to_delete.
            if (i % 2 == 0) {
                result |= CDBTools::deleteFileToDeleteTbl(toDelete);
            }
            failures += result != 0 ? 1 : 0;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, t);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    Direct db(m_path);
    EXPECT_EQ(db.one("SELECT count(*) FROM file_to_upload WHERE flag = 1"),
              std::to_string(kThreads * kRows));
    EXPECT_EQ(db.one("SELECT count(*) FROM file_to_delete"), std::to_string(kThreads * kRows / 2));
    // The only log lines allowed are getFileToDeleteTbl's entry lines; any error line fails here.
    for (const std::string& message : log()) {
        EXPECT_EQ(message, "Enter into function  CDBTools::getFileToDeleteTbl()");
    }
}

}  // namespace
}  // namespace corvane
