// The record commands: the interface's only way to its shop's records. Values
// are opaque JSON texts, stored and answered as given.
#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "answer_text.h"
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

// The statement's first column as one JSON array of texts, written straight
// from the rows: no copy of a row is made on the way.
std::string values(sqlite3_stmt* stmt) {
    std::string out = "[";
    while (step(stmt)) {
        if (out.size() > 1) out.push_back(',');
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0));
        append_json_text(text ? std::string_view(text, size) : std::string_view(), out);
    }
    out.push_back(']');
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

std::string db_all(Host& host, const std::string& coll) {
    std::lock_guard lock(host.open.mutex);
    OpenShop& shop = open_shop(host.open);
    CachedStatement st(shop.database, "SELECT value FROM records WHERE coll = ?1");
    bind_text(st.get(), 1, coll);
    return values(st.get());
}

// The records of `coll` whose date lies between `from` and `to`, both
// included; dates compare as text, and a null date never matches.
std::string query_range(Open& open, const std::string& coll, const std::string& from, const std::string& to) {
    std::lock_guard lock(open.mutex);
    OpenShop& shop = open_shop(open);
    CachedStatement st(shop.database, "SELECT value FROM records WHERE coll = ?1 AND date >= ?2 AND date <= ?3");
    bind_text(st.get(), 1, coll);
    bind_text(st.get(), 2, from);
    bind_text(st.get(), 3, to);
    return values(st.get());
}

std::string db_range(Host& host, const std::string& coll, const std::string& from, const std::string& to) {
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
