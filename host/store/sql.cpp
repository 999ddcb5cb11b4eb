#include "store/sql.h"

#include <mutex>
#include <unordered_set>

#include "failure.h"

namespace tillvane {

std::string sqlite_error_text(sqlite3* db, int rc) {
    if (db && sqlite3_errcode(db) != SQLITE_OK) {
        const char* message = sqlite3_errmsg(db);
        if (message && *message) return message;
    }
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const int shown = code != SQLITE_OK ? code : rc;
    return "Error code " + std::to_string(shown) + ": " + sqlite3_errstr(shown);
}

std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

void fail_sqlite(sqlite3* db, int rc) { throw Failure(sqlite_error_text(db, rc)); }

void exec(sqlite3* db, const char* sql) {
    if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) fail_sqlite(db, rc);
}

Statement::Statement(sqlite3* db, std::string_view sql) {
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail_sqlite(db, rc);
    }
}

namespace {

// The texts ever kept, so that statements other code prepared on the same
// connection are neither reused nor evicted.
bool is_cached_text(const char* text, const char* adding = nullptr) {
    static std::mutex mutex;
    static std::unordered_set<std::string> texts;
    std::lock_guard lock(mutex);
    if (adding) texts.insert(adding);
    return text && texts.count(text);
}

}  // namespace

CachedStatement::CachedStatement(sqlite3* db, const char* sql) {
    is_cached_text(nullptr, sql);
    int held = 0;
    sqlite3_stmt* oldest = nullptr;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
        const char* text = sqlite3_sql(s);
        if (!is_cached_text(text)) continue;
        ++held;
        oldest = s;  // the connection lists its newest statement first
        if (!stmt_ && !sqlite3_stmt_busy(s) && std::string_view(text) == sql) stmt_ = s;
    }
    if (stmt_) return;
    if (held >= kStatementCache && oldest && !sqlite3_stmt_busy(oldest)) sqlite3_finalize(oldest);
    int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail_sqlite(db, rc);
    }
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    int rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail_sqlite(sqlite3_db_handle(stmt), rc);
}

void bind_optional_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    if (text) return bind_text(stmt, index, *text);
    if (int rc = sqlite3_bind_null(stmt, index); rc != SQLITE_OK) fail_sqlite(sqlite3_db_handle(stmt), rc);
}

bool step(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail_sqlite(sqlite3_db_handle(stmt), rc);
}

std::string column_text(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::optional<std::int64_t> query_integer(sqlite3* db, const char* sql) {
    Statement st(db, sql);
    if (!step(st.get())) return std::nullopt;
    return sqlite3_column_int64(st.get(), 0);
}

}  // namespace tillvane
