/*
 * Turns SQLite's C calls into helpers that throw a SqliteFailure on a bad result code, with the
 * text taken from the connection. A query is prepared by Statement or CachedStatement, bound,
 * stepped, and its columns read before the next step. CachedStatement works on the list kept in
 * its Database: the front entry is the most recently used, and in_use marks entries that a live
 * object still holds.
 */
#include "store/sql.h"

#include <algorithm>

#include "failure.h"

namespace tillvane {

std::string sqlite_error_text(sqlite3* db, int rc) {
    // Asked only while the handle records an error, since sqlite3_errmsg would otherwise answer
    // "not an error" and hide the code in rc.
    if (db && sqlite3_errcode(db) != SQLITE_OK) {
        const char* message = sqlite3_errmsg(db);
        if (message && *message) return message;
    }
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const int shown = code != SQLITE_OK ? code : rc;
    return "Error code " + std::to_string(shown) + ": " + sqlite3_errstr(shown);
}

std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

void fail_sqlite(sqlite3* db, int rc) { throw SqliteFailure(sqlite_error_text(db, rc), rc); }

Database open_database(const std::filesystem::path& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Takes ownership before rc is tested: SQLite usually returns a handle even when opening
    // fails. The message is read from it, then the throw closes it.
    Database db(raw);
    if (rc != SQLITE_OK) fail_sqlite(db.get(), rc);
    return db;
}

void exec(sqlite3* db, const char* sql) {
    if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) fail_sqlite(db, rc);
}

Statement::Statement(sqlite3* db, std::string_view sql) {
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so cleanup happens here. Finalizing
        // null does nothing.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail_sqlite(db, rc);
    }
}

CachedStatement::CachedStatement(Database& db, const char* sql) {
    auto& entries = db.statement_cache().entries;
    auto it = std::find_if(entries.begin(), entries.end(), [sql](const auto& e) { return e.sql == sql; });
    if (it != entries.end() && !it->in_use) {
        // Relinks the node without moving it in memory, so the entry_ pointers of other live
        // objects stay valid.
        entries.splice(entries.begin(), entries, it);  // now the most recently used
        entry_ = &entries.front();
        entry_->in_use = true;
        stmt_ = entry_->statement;
        return;
    }
    int rc = sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail_sqlite(db.get(), rc);
    }
    if (it != entries.end()) return;  // the cached one is in use: this one is used once
    if (entries.size() >= kStatementCache) {
        // Searches from the least recently used end and skips entries in use, whose statements are
        // still being stepped or read by their holders.
        for (auto old = entries.end(); old != entries.begin();) {
            if ((--old)->in_use) continue;
            sqlite3_finalize(old->statement);
            entries.erase(old);
            break;
        }
    }
    entries.push_front({sql, stmt_, true});
    entry_ = &entries.front();
}

CachedStatement::~CachedStatement() {
    if (entry_) {
        sqlite3_reset(stmt_);
        // Bound texts were passed without a copy, so this drops pointers into strings the caller
        // may free next.
        sqlite3_clear_bindings(stmt_);
        entry_->in_use = false;
    } else {
        sqlite3_finalize(stmt_);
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
    // The text is fetched before its byte count, so the count is for the UTF-8 form. The explicit
    // length keeps embedded zero bytes. SQL NULL comes back as an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::optional<std::int64_t> query_integer(sqlite3* db, const char* sql) {
    Statement st(db, sql);
    // Nothing means there was no row; a row holding NULL reads as 0.
    if (!step(st.get())) return std::nullopt;
    return sqlite3_column_int64(st.get(), 0);
}

}  // namespace tillvane
