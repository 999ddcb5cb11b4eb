/*
 * Locates, opens and judges the SQLite file that holds one shop's records, and moves a damaged one
 * out of the way. db_open checks the identifier before building a path from it, has an existing
 * file judged, and has a damaged one set aside before a copy takes its name. Only then does it
 * open the lasting connection and compare the shop recorded inside the file with the one asked
 * for. The judging connection is closed on return, so the files are renamed with no connection of
 * this code on them.
 */
#include "store/shop_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "failure.h"
#include "store/local_time.h"
#include "store/sql.h"

namespace tillvane {

namespace fs = std::filesystem;

void check_shop_id(std::string_view id) {
    // The identifier becomes part of file names, so the allowed characters leave no way to write a
    // slash or a dot.
    if (id.size() != 36) throw Failure(kInvalidShopId);
    for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) throw Failure(kInvalidShopId);
    }
}

fs::path shops_folder(const fs::path& data_folder) { return data_folder / "shops"; }

fs::path shop_file_path(const fs::path& data_folder, const std::string& business) {
    return shops_folder(data_folder) / (business + ".db");
}

void write_shop_binding(sqlite3* db, const std::string& business) {
    Statement st(db, "INSERT INTO info VALUES ('business', ?1)");
    bind_text(st.get(), 1, business);
    step(st.get());
}

std::optional<std::string> find_shop_binding(sqlite3* db) {
    Statement st(db, "SELECT value FROM info WHERE key = 'business'");
    if (!step(st.get())) return std::nullopt;
    return column_text(st.get(), 0);
}

std::string read_shop_binding(sqlite3* db) {
    auto binding = find_shop_binding(db);
    if (!binding) throw Failure("This file is bound to no shop.");
    return *binding;
}

Database open_shop_connection(const fs::path& file) {
    Database db = open_database(file, kShopOpenFlags);
    if (int rc = sqlite3_busy_timeout(db.get(), kBusyTimeoutMs); rc != SQLITE_OK) fail_sqlite(db.get(), rc);
    // Runs for new and existing files alike, so the batch must leave tables already there intact.
    exec(db.get(), kSchemaBatch);
    return db;
}

bool shop_file_damaged(const fs::path& file, int busy_timeout_ms) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // SQLite takes an empty file for a new, sound database, so the check below would not catch it.
    if (!ec && size == 0) return true;

    auto is_damage = [](int code) {
        // Extended codes keep the primary code in the low byte: 779 (SQLITE_CORRUPT_INDEX) & 0xff
        // gives 11, SQLITE_CORRUPT.
        code &= 0xff;
        return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    };
    Database db;
    try {
        db = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    } catch (const SqliteFailure& f) {
        if (is_damage(f.code)) return true;
        throw;
    }
    // Answers true or throws: a busy or unreadable file is an error, not proof of damage, and must
    // not be set aside.
    auto judge = [&](int code) {
        if (is_damage(code)) return true;
        fail_sqlite(db.get(), code);
    };
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), busy_timeout_ms);
    // Closing must not checkpoint a log into the file being judged: a damaged
    // file is set aside exactly as it was found.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    sqlite3_stmt* stmt = nullptr;
    // The argument 1 ends the check at the first problem; a sound file answers with the single row
    // "ok".
    int rc = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return judge(rc);
    }
    rc = sqlite3_step(stmt);
    bool damaged = false;
    if (rc == SQLITE_ROW) {
        const auto* answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        damaged = !answer || std::string_view(answer) != "ok";
        sqlite3_finalize(stmt);
        return damaged;
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE) return true;  // no answer at all is no "ok"
    return judge(rc);
}

namespace {

// rename() that never replaces an existing file.
int rename_noreplace(const fs::path& from, const fs::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: test first (the Open lock keeps this
    // program's own commands away meanwhile).
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Any error but ENOENT counts as taken, and lstat makes a dangling link count too.
bool taken(const fs::path& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

}  // namespace

fs::path set_damaged_file_aside(const fs::path& file, const std::string& business) {
    const std::string stamp = format_local(std::time(nullptr), "%Y%m%d-%H%M%S");
    const fs::path folder = file.parent_path();
    fs::path damaged;
    // A second file set aside within the same second gets "-2" before ".db". All three names must
    // be free, because SQLite finds a log by its database's name.
    for (int n = 1;; ++n) {
        std::string name = business + ".damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".db";
        damaged = folder / name;
        if (!taken(damaged) && !taken(with_suffix(damaged, "-wal")) && !taken(with_suffix(damaged, "-shm")))
            break;
    }

    const fs::path wal = with_suffix(file, "-wal");
    const fs::path damaged_wal = with_suffix(damaged, "-wal");
    bool wal_moved = false;
    // The log goes first, since one left behind would lie beside the copy later put under this
    // name. Having no log is normal.
    if (int err = rename_noreplace(wal, damaged_wal); err == 0) {
        wal_moved = true;
    } else if (err != ENOENT) {
        fail_os(err);  // nothing moved yet: the file stays as it is
    }
    if (int err = rename_noreplace(file, damaged); err != 0) {
        // Puts the log back beside its database, which may need it for committed writes; err still
        // holds the first failure.
        if (wal_moved) rename_noreplace(damaged_wal, wal);
        fail_os(err);
    }
    // A stale "-shm" is harmless: the next first connection rebuilds it.
    rename_noreplace(with_suffix(file, "-shm"), with_suffix(damaged, "-shm"));
    return damaged;
}

}  // namespace tillvane
