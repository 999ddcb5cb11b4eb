// The record commands: the interface's only way to its shop's records. Values
// are opaque JSON texts, stored and answered as given.
#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "commands.h"
#include "failure.h"
#include "store/shop_file.h"
#include "store/sql.h"

namespace tillvane {

namespace {

constexpr std::array<std::string_view, 7> kCollections{"products", "customers", "sales", "movements",
                                                       "held",     "outbox",    "meta"};

OpenShop& open_shop(Open& open) {
    if (!open.shop) throw Failure(kNoShopOpen);
    return *open.shop;
}

json values(sqlite3_stmt* stmt) {
    json out = json::array();
    while (step(stmt)) out.push_back(column_text(stmt, 0));
    return out;
}

// Rolls back an open transaction; a failure here would hide the first one.
void roll_back(sqlite3* db) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

json db_get(Host& host, const std::string& coll, const std::string& key) {
    std::lock_guard lock(host.open.mutex);
    OpenShop& shop = open_shop(host.open);
    Statement st(shop.database.get(), "SELECT value FROM records WHERE coll = ?1 AND key = ?2");
    bind_text(st.get(), 1, coll);
    bind_text(st.get(), 2, key);
    if (!step(st.get())) return nullptr;
    return column_text(st.get(), 0);
}

json db_all(Host& host, const std::string& coll) {
    std::lock_guard lock(host.open.mutex);
    OpenShop& shop = open_shop(host.open);
    CachedStatement st(shop.database, "SELECT value FROM records WHERE coll = ?1");
    bind_text(st.get(), 1, coll);
    return values(st.get());
}

// The records of `coll` whose date lies between `from` and `to`, both
// included; dates compare as text, and a null date never matches.
json query_range(Open& open, const std::string& coll, const std::string& from, const std::string& to) {
    std::lock_guard lock(open.mutex);
    OpenShop& shop = open_shop(open);
    CachedStatement st(shop.database, "SELECT value FROM records WHERE coll = ?1 AND date >= ?2 AND date <= ?3");
    bind_text(st.get(), 1, coll);
    bind_text(st.get(), 2, from);
    bind_text(st.get(), 3, to);
    return values(st.get());
}

json db_range(Host& host, const std::string& coll, const std::string& from, const std::string& to) {
    return query_range(host.open, coll, from, to);
}

json db_batch(Host& host, const std::vector<Op>& ops) {
    std::lock_guard lock(host.open.mutex);
    OpenShop& shop = open_shop(host.open);
    sqlite3* db = shop.database.get();
    exec(db, "BEGIN DEFERRED");
    try {
        for (const Op& op : ops) {
            if (std::find(kCollections.begin(), kCollections.end(), op.coll) == kCollections.end())
                throw Failure("Unknown collection " + op.coll);
            if (op.value) {
                CachedStatement put(shop.database,
                                    "INSERT INTO records (coll, key, date, value) VALUES (?1, ?2, ?3, ?4) ON "
                                    "CONFLICT (coll, key) DO UPDATE SET date = excluded.date, value = excluded.value");
                bind_text(put.get(), 1, op.coll);
                bind_text(put.get(), 2, op.key);
                bind_optional_text(put.get(), 3, op.date);
                bind_text(put.get(), 4, *op.value);
                step(put.get());
            } else {
                CachedStatement remove(shop.database, "DELETE FROM records WHERE coll = ?1 AND key = ?2");
                bind_text(remove.get(), 1, op.coll);
                bind_text(remove.get(), 2, op.key);
                step(remove.get());
            }
        }
        exec(db, "COMMIT");
    } catch (...) {
        roll_back(db);
        throw;
    }
    const bool leaves_work = std::any_of(ops.begin(), ops.end(), [](const Op& op) {
        return op.value && (op.coll == "outbox" || op.coll == "held");
    });
    if (leaves_work) shop.copy_due = true;
    return nullptr;
}

}  // namespace tillvane
