#pragma once
// Small helpers over the SQLite C interface shared by the shop file, the
// record commands and the copies. Every failure is thrown as a Failure whose
// text is SQLite's own message (or the system's, for file failures).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sqlite3.h>

namespace tillvane {

// SQLite's message for the last failure on `db`; when it has none, "Error code
// {extended code}: {description}".
std::string sqlite_error_text(sqlite3* db, int rc);

// The system's message for a file failure: "{message} (os error {code})".
std::string error_text(const std::error_code& ec);

[[noreturn]] void fail_sqlite(sqlite3* db, int rc);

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

// A statement kept prepared on its connection and shared by later calls. It
// is looked up by its text among the statements the connection holds, so it
// lives exactly as long as the connection (whose close finalizes it). At most
// kStatementCache statements are kept; the oldest goes first. Each use is
// reset and unbound when the Use ends, so no read stays open.
inline constexpr int kStatementCache = 16;

class CachedStatement {
public:
    CachedStatement(sqlite3* db, const char* sql);
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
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
