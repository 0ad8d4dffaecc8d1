// A thin object wrapper over SQLite's C interface: a connection, a running query, a statement with
// bound parameters and the one error type the wrapper throws. Only the queue database uses it.
//
// Threads: the connection is opened in SQLite's serialised mode, so one CppSQLite3DB may be used by
// several threads at once, each with query and statement objects of its own. openFile() and
// closeFile() must not run while another thread uses the connection. A call and the reading of its
// error text (or of the number of rows it changed) happen under the connection's own mutex, so
// another thread's statement cannot replace the text in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

// The code and the formatted text "NAME[code]: detail" of one failure.
class CppSQLite3Exception {
  public:
    static constexpr int kWrapperError = 1000;  // raised by the wrapper itself: "CPPSQLITE_ERROR"

    // A null detail counts as an empty text.
    CppSQLite3Exception(int code, const char* detail);
    int code() const { return m_code; }
    const std::string& message() const { return m_message; }

    // "SQLITE_OK" ... "SQLITE_RANGE" for 0 to 25, "SQLITE_ROW", "SQLITE_DONE",
    // "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for any other code.
    static const char* codeName(int code);

  private:
    int m_code;
    std::string m_message;
};

// A prepared statement stepped to its first row (or to its end). Every operation throws
// CppSQLite3Exception; one used after finish() throws "Null Virtual Machine pointer".
class CppSQLite3Query {
  public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool atEnd, bool ownsStatement = true);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    // Finishes the statement this query held, then takes the other's.
    CppSQLite3Query& operator=(CppSQLite3Query&& other);
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query();  // finishes, ignoring a failure

    bool atEnd() const;
    void stepRow();
    int numColumns() const;

    // The column named exactly name (case-sensitive); NULL reads as nullValue, and so does every
    // column of a query at its end (there is no current row).
    int32_t intField(const char* name, int32_t nullValue = 0) const;
    int64_t int64Field(const char* name, int64_t nullValue = 0) const;
    double doubleField(const char* name, double nullValue = 0.0) const;
    std::string textField(const char* name, const char* nullValue = "") const;
    // The column at index (0 = first); an index outside the result throws
    // "Invalid field index requested".
    int32_t intFieldAt(int index, int32_t nullValue = 0) const;

    void finish();

  private:
    int fieldIndex(const char* name) const;
    void checkStatement() const;
    void checkIndex(int index) const;
    // Whether column index has no value to read: a NULL, or no current row.
    bool isNull(int index) const;

    sqlite3* m_db = nullptr;  // for error texts only
    sqlite3_stmt* m_statement = nullptr;
    bool m_atEnd = true;
    int m_columns = 0;
    bool m_ownsStatement = true;
};

// A statement that returns no rows, with parameters bound by number (1 = first "?"). Values are
// copied when bound. Every operation throws CppSQLite3Exception with the connection's error text.
class CppSQLite3Statement {
  public:
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&&) = delete;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    ~CppSQLite3Statement();  // finalises

    void bind(int parameter, int32_t value);
    void bind(int parameter, int64_t value);
    void bind(int parameter, const std::string& text);
    // Runs the statement to its end; returns the number of rows changed.
    int run();

  private:
    void check(int result) const;

    sqlite3* m_db;
    sqlite3_stmt* m_statement;
};

// One SQLite connection. The library runs in its serialised mode, so one connection may be used
// by several threads, each with statements of its own.
class CppSQLite3DB {
  public:
    static constexpr int32_t kDefaultBusyTimeoutMs = 60000;

    CppSQLite3DB() = default;
    ~CppSQLite3DB();  // closes, ignoring a failure
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Closes a connection already held, then opens (creating) the file at path in serialised
    // mode and applies the busy time-out.
    void openFile(const std::string& path);
    // Closes the connection if open; fails ("Unable to close database") while a query or
    // statement of it is still alive, and the connection then stays open.
    void closeFile();
    bool isOpen() const;
    void setBusyWait(int32_t milliseconds);

    // Runs SQL that returns no rows (the whole text); returns the number of rows changed.
    int runStatement(const char* sql);
    // Prepares and steps once: the query is on its first row or at its end.
    CppSQLite3Query runQuery(const char* sql);
    // Column 0 of the first row as an integer; nullValue for NULL.
    int32_t runCount(const char* sql, int32_t nullValue = 0);
    bool hasTable(const char* table);
    // Prepares one statement for binding; it belongs to the caller.
    CppSQLite3Statement prepareStatement(const char* sql);

    // The raw handle; null while closed.
    sqlite3* handle() const { return m_db; }
    // Throws "Database not open" while closed.
    void requireOpen() const;

  private:
    // Atomic: a closed queue is opened again while the pipeline's workers run (they then find it
    // closed or whole). It is closed only while none of them runs.
    std::atomic<sqlite3*> m_db{nullptr};
    int32_t m_busyTimeoutMs = kDefaultBusyTimeoutMs;
};

}  // namespace corvane
