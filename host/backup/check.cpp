/*
 * Decides whether a file may be restored into the open shop and counts what it holds. The tests
 * run from identity to version, integrity and shop binding, and the first that fails sets the
 * message the user sees. The counts come last, when the file is known to be readable and to belong
 * to this shop. restore_copy runs the same check again before it reads a copy.
 */
#include "backup/check.h"

#include "backup/copies.h"
#include "failure.h"
#include "store/shop_file.h"
#include "store/sql.h"

namespace tillvane {

namespace fs = std::filesystem;

nlohmann::ordered_json backup_check_json(const BackupCheck& c) {
    nlohmann::ordered_json j;
    j["path"] = c.path;
    j["created_at"] = c.created_at;
    j["products"] = c.products;
    j["customers"] = c.customers;
    j["sales"] = c.sales;
    j["waiting"] = c.waiting;
    return j;
}

namespace {

// A query that fails is not the program's own file: any failure of `read`
// becomes `message`.
template <typename Read>
auto or_fail(const char* message, Read read) {
    try {
        return read();
    } catch (const std::exception&) {
        throw Failure(message);
    }
}

}  // namespace

BackupCheck check_copy_file(const OpenShop& shop, const fs::path& path) {
    // Read-only and never created: a missing path stays missing.
    Database db = or_fail(kNotABackup, [&] { return open_database(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX); });
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

    // SQLite may put off reading a file until the first query, so a file of another format can
    // pass the opening and fail only here.
    const auto [application_id, user_version] = or_fail(kNotABackup, [&] {
        auto id = query_integer(db.get(), "PRAGMA application_id");
        auto version = query_integer(db.get(), "PRAGMA user_version");
        if (!id || !version) throw Failure(kNotABackup);
        return std::pair{*id, *version};
    });
    // Any other SQLite database opens just as well; this number is what tells a shop file apart.
    if (application_id != kApplicationId) throw Failure(kNotABackup);
    if (user_version > 1) throw Failure(kNewerBackup);

    const bool intact = or_fail(kDamagedBackup, [&] {
        Statement check(db.get(), "PRAGMA integrity_check(1)");
        return step(check.get()) && column_text(check.get(), 0) == "ok";
    });
    // Reached when the check ran but reported a problem; a check that could not run has already
    // thrown the same message.
    if (!intact) throw Failure(kDamagedBackup);

    const std::string binding = or_fail(kNotABackup, [&] { return read_shop_binding(db.get()); });
    if (binding != shop.business) throw Failure(kOtherShopBackup);

    BackupCheck result;
    result.path = path.string();
    if (auto entry = describe_copy(path)) result.created_at = entry->created_at;

    // One statement serves all four collections. COUNT(*) gives a row even when nothing matches,
    // so the result of step needs no test.
    Statement count(db.get(), "SELECT COUNT(*) FROM records WHERE coll = ?1");
    for (auto [coll, total] : {std::pair{"products", &result.products}, std::pair{"customers", &result.customers},
                               std::pair{"sales", &result.sales}, std::pair{"outbox", &result.waiting}}) {
        bind_text(count.get(), 1, coll);
        step(count.get());
        *total = sqlite3_column_int64(count.get(), 0);
        // SQLite refuses to bind a new value to a statement that is still in mid-run, so the next
        // round depends on this reset.
        sqlite3_reset(count.get());
    }
    return result;
}

}  // namespace tillvane
