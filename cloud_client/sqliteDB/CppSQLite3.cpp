/*
 * Wraps SQLite's C calls in objects that turn each failure into a CppSQLite3Exception carrying a
 * code name and SQLite's own error text. CppSQLite3DB owns the connection and hands out two kinds
 * of object: CppSQLite3Query, prepared and stepped once in runQuery, and CppSQLite3Statement,
 * prepared only, then bound and run. Both keep the raw connection pointer only to read error texts
 * and change counts. Every call that can set the connection's error text first takes a
 * ConnectionLock, so the text read afterwards belongs to that call. Queries and statements must be
 * finished or destroyed before closeFile, because sqlite3_close fails while any of them is alive.
 */
#include "sqliteDB/CppSQLite3.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "base/pathText.h"

namespace corvane {

namespace {

// Holds the connection's mutex (recursive in serialised mode) for one call and the reading of
// its error text or change count, so another thread's statement cannot replace them in between.
// A null connection gives a null mutex, which SQLite treats as a no-op.
class ConnectionLock {
  public:
    // The mutex is entered in the constructor and left in the destructor, so the lock covers the
    // rest of the enclosing scope. Copying is deleted because two copies would leave a single
    // entry twice.
    explicit ConnectionLock(sqlite3* db) : m_mutex(db != nullptr ? sqlite3_db_mutex(db) : nullptr) {
        sqlite3_mutex_enter(m_mutex);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

  private:
    sqlite3_mutex* m_mutex;
};

// kWrapperError (1000) lies outside SQLite's code range, so codeName reports these failures as
// "CPPSQLITE_ERROR" rather than as a SQLite code.
[[noreturn]] void throwWrapperError(const char* detail) {
    throw CppSQLite3Exception(CppSQLite3Exception::kWrapperError, detail);
}

// The connection's current error text; the caller holds the connection's lock.
[[noreturn]] void throwConnectionError(int code, sqlite3* db) {
    // The exception copies the text while the caller's lock is still held. The lock is released
    // only while the throw unwinds, after the copy is made.
    throw CppSQLite3Exception(code, db != nullptr ? sqlite3_errmsg(db) : "");
}

}  // namespace

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail) : m_code(code) {
    // For example, code 1 with detail "no such table: t" gives "SQLITE_ERROR[1]: no such table:
    // t".
    m_message = codeName(code);
    m_message += '[';
    m_message += std::to_string(code);
    m_message += "]: ";
    m_message += detail != nullptr ? detail : "";
}

const char* CppSQLite3Exception::codeName(int code) {
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE",
    };
    // The table is indexed by the code itself, so its order must match SQLite's primary codes 0 to
    // 25. Any other code, extended codes included, falls through to the switch and reads
    // "UNKNOWN_ERROR" unless it is listed there.
    if (code >= 0 && code < static_cast<int>(sizeof kNames / sizeof kNames[0])) {
        return kNames[code];
    }
    switch (code) {
        case 100:
            return "SQLITE_ROW";
        case 101:
            return "SQLITE_DONE";
        case kWrapperError:
            return "CPPSQLITE_ERROR";
        default:
            return "UNKNOWN_ERROR";
    }
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool atEnd,
                                 bool ownsStatement)
    : m_db(db),
      m_statement(statement),
      m_atEnd(atEnd),
      m_columns(statement != nullptr ? sqlite3_column_count(statement) : 0),
      m_ownsStatement(ownsStatement) {}

// The moved-from query keeps m_db but holds a null statement. Its destructor then returns at once,
// and any other call on it throws "Null Virtual Machine pointer".
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_atEnd(other.m_atEnd),
      m_columns(other.m_columns),
      m_ownsStatement(other.m_ownsStatement) {}

// If finish() throws while finalising the old statement, this query is already emptied and the
// other query is left untouched.
CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) {
    if (this != &other) {
        finish();
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
        m_atEnd = other.m_atEnd;
        m_columns = other.m_columns;
        m_ownsStatement = other.m_ownsStatement;
    }
    return *this;
}

// An exception escaping a destructor would terminate the program, so a finalise failure is dropped
// here. Call finish() directly to see that failure.
CppSQLite3Query::~CppSQLite3Query() {
    try {
        finish();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report it
    }
}

void CppSQLite3Query::checkStatement() const {
    if (m_statement == nullptr) {
        throwWrapperError("Null Virtual Machine pointer");
    }
}

// checkStatement runs first, so a finished query reports the null statement rather than a bad
// index. m_columns is fixed at construction: in a 3-column result, index 3 throws.
void CppSQLite3Query::checkIndex(int index) const {
    checkStatement();
    if (index < 0 || index >= m_columns) {
        throwWrapperError("Invalid field index requested");
    }
}

bool CppSQLite3Query::atEnd() const {
    checkStatement();
    return m_atEnd;
}

// The step runs under the lock, so the error text read below belongs to this step. After an error
// the statement is finalised (when owned) and nulled, so every later call on this query throws.
void CppSQLite3Query::stepRow() {
    checkStatement();
    ConnectionLock lock(m_db);
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_DONE) {
        m_atEnd = true;
        return;
    }
    if (result == SQLITE_ROW) {
        m_atEnd = false;
        return;
    }
    // The text is copied before finalising, because the string sqlite3_errmsg returns may be
    // overwritten by the next call on the connection.
    const std::string text = m_db != nullptr ? sqlite3_errmsg(m_db) : "";
    if (m_ownsStatement) {
        sqlite3_finalize(m_statement);
    }
    m_statement = nullptr;
    throw CppSQLite3Exception(result, text.c_str());
}

int CppSQLite3Query::numColumns() const {
    checkStatement();
    return m_columns;
}

// A linear search by exact, case-sensitive name runs on every typed read. A null name or no match
// throws.
int CppSQLite3Query::fieldIndex(const char* name) const {
    checkStatement();
    if (name != nullptr) {
        for (int index = 0; index < m_columns; ++index) {
            const char* column = sqlite3_column_name(m_statement, index);
            if (column != nullptr && std::strcmp(column, name) == 0) {
                return index;
            }
        }
    }
    throwWrapperError("Invalid field name requested");
}

bool CppSQLite3Query::isNull(int index) const {
    checkIndex(index);
    // At the end there is no current row, so every column counts as NULL. The typed getters then
    // return their nullValue and never read the statement.
    return m_atEnd || sqlite3_column_type(m_statement, index) == SQLITE_NULL;
}

int32_t CppSQLite3Query::intField(const char* name, int32_t nullValue) const {
    return intFieldAt(fieldIndex(name), nullValue);
}

int32_t CppSQLite3Query::intFieldAt(int index, int32_t nullValue) const {
    return isNull(index) ? nullValue : sqlite3_column_int(m_statement, index);
}

int64_t CppSQLite3Query::int64Field(const char* name, int64_t nullValue) const {
    const int index = fieldIndex(name);
    return isNull(index) ? nullValue : sqlite3_column_int64(m_statement, index);
}

double CppSQLite3Query::doubleField(const char* name, double nullValue) const {
    const int index = fieldIndex(name);
    return isNull(index) ? nullValue : sqlite3_column_double(m_statement, index);
}

std::string CppSQLite3Query::textField(const char* name, const char* nullValue) const {
    const int index = fieldIndex(name);
    if (isNull(index)) {
        return nullValue != nullptr ? nullValue : "";
    }
    // The text first, then its length in bytes, as SQLite asks.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    const int length = sqlite3_column_bytes(m_statement, index);
    // The length is in bytes, so zero bytes inside the text survive. A null text pointer on a
    // non-NULL column gives an empty string.
    return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// The pointer is cleared before finalising, so finish acts at most once per statement, and a throw
// still leaves the query finished. A statement the query does not own is only dropped, and its
// owner finalises it.
void CppSQLite3Query::finish() {
    if (m_statement == nullptr) {
        return;
    }
    sqlite3_stmt* statement = std::exchange(m_statement, nullptr);
    if (!m_ownsStatement) {
        return;
    }
    ConnectionLock lock(m_db);
    const int result = sqlite3_finalize(statement);
    if (result != SQLITE_OK) {
        throwConnectionError(result, m_db);
    }
}

// ---- CppSQLite3Statement ----

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement)
    : m_db(db), m_statement(statement) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_db(other.m_db), m_statement(std::exchange(other.m_statement, nullptr)) {}

// Unlike the query's finish, this destructor never reports a finalise failure.
CppSQLite3Statement::~CppSQLite3Statement() {
    sqlite3_finalize(m_statement);  // a no-op for null
}

void CppSQLite3Statement::check(int result) const {
    if (result != SQLITE_OK) {
        throwConnectionError(result, m_db);
    }
}

void CppSQLite3Statement::bind(int parameter, int32_t value) {
    ConnectionLock lock(m_db);
    check(sqlite3_bind_int(m_statement, parameter, value));
}

void CppSQLite3Statement::bind(int parameter, int64_t value) {
    ConnectionLock lock(m_db);
    check(sqlite3_bind_int64(m_statement, parameter, static_cast<sqlite3_int64>(value)));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the bind, so text may be destroyed as soon
// as bind returns. The explicit size means the text needs no terminating zero.
void CppSQLite3Statement::bind(int parameter, const std::string& text) {
    ConnectionLock lock(m_db);
    check(sqlite3_bind_text64(m_statement, parameter, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

// Steps until SQLITE_DONE, discarding any rows, so a statement that does yield rows still
// completes. The change count is read under the same lock, so another thread's write cannot
// replace it.
int CppSQLite3Statement::run() {
    if (m_statement == nullptr) {
        throwWrapperError("Null Virtual Machine pointer");
    }
    ConnectionLock lock(m_db);
    int result = sqlite3_step(m_statement);
    while (result == SQLITE_ROW) {
        result = sqlite3_step(m_statement);
    }
    if (result != SQLITE_DONE) {
        throwConnectionError(result, m_db);
    }
    return sqlite3_changes(m_db);
}

// ---- CppSQLite3DB ----

CppSQLite3DB::~CppSQLite3DB() {
    try {
        closeFile();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report it
    }
}

// Closing a held connection first throws if its statements are still alive, and the old connection
// then stays in place.
void CppSQLite3DB::openFile(const std::string& path) {
    closeFile();
    sqlite3* db = nullptr;
    // SQLite takes the name as UTF-8, the form the client holds paths in.
    const DatabaseLocation location = databaseLocation(path);
    const int result = sqlite3_open_v2(
        location.path.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, location.vfs);
    if (result != SQLITE_OK) {
        // SQLite may hand out a handle even on failure: it carries the text and must be closed.
        const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        // sqlite3_close on a null handle does nothing, so this line is harmless when no handle
        // came back.
        sqlite3_close(db);
        throw CppSQLite3Exception(result, text.c_str());
    }
    // Ready before anyone can see it.
    sqlite3_busy_timeout(db, m_busyTimeoutMs);
    // m_db is stored only after the busy time-out is set, so a worker reading it sees either null
    // or a connection ready to use.
    m_db = db;
}

void CppSQLite3DB::closeFile() {
    if (m_db == nullptr) {
        return;
    }
    // On failure m_db is kept, so the connection stays usable, and the close can be retried once
    // its live statements are gone.
    if (sqlite3_close(m_db) != SQLITE_OK) {
        throwWrapperError("Unable to close database");
    }
    m_db = nullptr;
}

bool CppSQLite3DB::isOpen() const {
    return m_db != nullptr;
}

// The value is kept for later opens and applied at once to an open connection. Zero or a negative
// value turns the busy wait off, so a locked database then fails at once with SQLITE_BUSY.
void CppSQLite3DB::setBusyWait(int32_t milliseconds) {
    m_busyTimeoutMs = milliseconds;
    if (m_db != nullptr) {
        sqlite3_busy_timeout(m_db, milliseconds);
    }
}

void CppSQLite3DB::requireOpen() const {
    if (m_db == nullptr) {
        throwWrapperError("Database not open");
    }
}

// sqlite3_exec runs each statement in the text in turn and stops at the first failure.
// sqlite3_changes counts only the most recently completed statement's changes.
int CppSQLite3DB::runStatement(const char* sql) {
    requireOpen();
    ConnectionLock lock(m_db);
    char* error = nullptr;
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        const std::string text = error != nullptr ? error : "";
        sqlite3_free(error);
        throw CppSQLite3Exception(result, text.c_str());
    }
    return sqlite3_changes(m_db);
}

// Only the first statement in sql is prepared; any text after it is ignored. The lock covers both
// preparing and the first step, so either error text belongs to this call.
CppSQLite3Query CppSQLite3DB::runQuery(const char* sql) {
    requireOpen();
    ConnectionLock lock(m_db);
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    if (prepared != SQLITE_OK) {
        throwConnectionError(prepared, m_db);
    }
    if (statement == nullptr) {  // only blanks or a comment: nothing to run
        return CppSQLite3Query(m_db, nullptr, true);
    }
    const int stepped = sqlite3_step(statement);
    if (stepped == SQLITE_DONE || stepped == SQLITE_ROW) {
        // For example, a SELECT on an empty table returns a query whose atEnd() is already true.
        return CppSQLite3Query(m_db, statement, stepped == SQLITE_DONE);
    }
    // No query object owns the statement yet, so it is finalised here after its error text is
    // copied.
    const std::string text = sqlite3_errmsg(m_db);
    sqlite3_finalize(statement);
    throw CppSQLite3Exception(stepped, text.c_str());
}

// An empty result throws "Invalid scalar query". nullValue covers only a NULL in column 0 of an
// existing row. The query finalises itself when it leaves scope.
int32_t CppSQLite3DB::runCount(const char* sql, int32_t nullValue) {
    CppSQLite3Query query = runQuery(sql);
    if (query.atEnd() || query.numColumns() < 1) {
        throwWrapperError("Invalid scalar query");
    }
    return query.intFieldAt(0, nullValue);
}

bool CppSQLite3DB::hasTable(const char* table) {
    // %q doubles any quote, so a name can only ever be compared, never change the SQL.
    char* sql = sqlite3_mprintf(
        "select count(*) from sqlite_master where type='table' and name='%q'", table);
    if (sql == nullptr) {
        throw CppSQLite3Exception(SQLITE_NOMEM, "out of memory");
    }
    // The formatted text came from sqlite3_mprintf and must go back through sqlite3_free, on
    // success and on a throw alike.
    try {
        const bool found = runCount(sql, 0) > 0;
        sqlite3_free(sql);
        return found;
    } catch (...) {
        sqlite3_free(sql);
        throw;
    }
}

// The statement is prepared but not stepped: the caller binds its parameters, then calls run().
// Text holding only blanks or a comment gives a null statement, whose run() throws.
CppSQLite3Statement CppSQLite3DB::prepareStatement(const char* sql) {
    requireOpen();
    ConnectionLock lock(m_db);
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    if (prepared != SQLITE_OK) {
        throwConnectionError(prepared, m_db);
    }
    return CppSQLite3Statement(m_db, statement);
}

}  // namespace corvane
