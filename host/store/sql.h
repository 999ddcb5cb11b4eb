#pragma once
// Small helpers over the SQLite C interface shared by the shop file, the
// record commands and the copies. Every failure is thrown as a Failure whose
// text is SQLite's own message (or the system's, for file failures).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sqlite3.h>

#include "failure.h"
#include "state.h"

namespace tillvane {

// SQLite's message for the last failure on `db`; when it has none, "Error code
// {extended code}: {description}".
std::string sqlite_error_text(sqlite3* db, int rc);

// The system's message for a file failure: "{message} (os error {code})".
std::string error_text(const std::error_code& ec);

// A SQLite failure: its text is SQLite's message, `code` its result code.
struct SqliteFailure : Failure {
    int code;
    SqliteFailure(const std::string& text, int code) : Failure(text), code(code) {}
};

[[noreturn]] void fail_sqlite(sqlite3* db, int rc);

// Opens the SQLite file at `path` with `flags` (SQLITE_OPEN_*). Every
// connection of the host is opened here; one that cannot be opened is closed
// again and its SqliteFailure thrown.
Database open_database(const std::filesystem::path& path, int flags);

// Runs one or more statements with no parameters and no rows wanted.
void exec(sqlite3* db, const char* sql);

// A prepared statement, finalized when dropped.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A statement kept prepared in its connection's own cache and shared by
// later calls with the same text. At most kStatementCache statements are
// kept per connection; the least recently used goes first. They go with the
// connection when it closes. Each use is reset and unbound when the
// CachedStatement ends, so no read stays open. A text already in use on the
// connection gets a statement of its own for this use.
inline constexpr std::size_t kStatementCache = 16;

class CachedStatement {
public:
    CachedStatement(Database& db, const char* sql);
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement();

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    StatementCache::Entry* entry_ = nullptr;  // nothing for a statement used once
};

// Binding and stepping. The texts bound must outlive the step.
void bind_text(sqlite3_stmt* stmt, int index, std::string_view text);
void bind_optional_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text);
// Steps once; true when a row is there, false when done.
bool step(sqlite3_stmt* stmt);
std::string column_text(sqlite3_stmt* stmt, int column);
// The first column of the first row of a statement without parameters.
std::optional<std::int64_t> query_integer(sqlite3* db, const char* sql);

}  // namespace tillvane
