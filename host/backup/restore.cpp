#include "backup/restore.h"

#include "backup/check.h"
#include "backup/copies.h"
#include "failure.h"
#include "store/sql.h"

namespace tillvane {

namespace fs = std::filesystem;

std::string read_only_uri(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::string uri = "file:";
    for (unsigned char c : absolute.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xf];
        }
    }
    return uri + "?mode=ro";
}

namespace {

// SQLite's message for the last failure of `sql`, or nothing when it ran.
std::optional<std::string> run(sqlite3* db, const char* sql) {
    if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) return sqlite_error_text(db, rc);
    return std::nullopt;
}

}  // namespace

void restore_copy(OpenShop& shop, const fs::path& path) {
    check_copy_file(shop, path);
    // Pruning after this copy could otherwise delete the very file that is
    // about to be read.
    make_copy(shop, "before-restore", path);

    sqlite3* db = shop.database.get();
    {
        // Read-only and never created: had the file gone, a plain ATTACH would
        // make an empty database in its place and restore nothing from it.
        const std::string uri = read_only_uri(path);
        Statement attach(db, "ATTACH DATABASE ?1 AS old");
        bind_text(attach.get(), 1, uri);
        step(attach.get());
    }

    std::optional<std::string> failure = run(db, "BEGIN DEFERRED");
    if (!failure) {
        failure = run(db, kRestoreBatch);
        if (!failure) failure = run(db, "COMMIT");
        if (failure) run(db, "ROLLBACK");
    }
    run(db, "DETACH DATABASE old");
    shop.copy_due = true;
    if (failure) throw Failure(*failure);
}

}  // namespace tillvane
