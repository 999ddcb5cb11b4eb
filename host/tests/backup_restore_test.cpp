// Restoring a copy into the open shop: what comes back, what is kept, and
// what a failed restore leaves.
#include <gtest/gtest.h>

#include "backup/check.h"
#include "backup/restore.h"
#include "backup_test_support.h"
#include "store/shop_file.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// Sends db_restore through the host like any other call and hands back the raw Answer, so each
// test chooses between ok and error_of. The business defaults to the shop that BackupShop opens.
Answer restore(BackupShop& s, const std::string& path, const std::string& business = kShop) {
    return s.call("db_restore", args({{"business", business}, {"path", path}}));
}

}  // namespace

// Two batches with a copy between them give each record a known side. Rows from the copy replace
// the shop's, except that outbox, held and pending rows of the shop are kept, and its own profile
// wins over the copy's.
TEST(BackupRestore, BringsBackTheCopyAndKeepsWhatThisComputerHasNotSent) {
    BackupShop s;
    s.write({put("meta", "profile", R"({"name":"old"})"), put("meta", "cursors", R"({"sales":"c1"})"),
             put("products", "gone", R"({"name":"deleted since"})"), put("products", "edited", R"({"v":1})"),
             put("outbox", "e1", R"({"id":"e1","state":"waiting"})"),
             put("outbox", "e2", R"({"id":"e2","state":"waiting"})"), put("held", "h1", R"({"n":1})")});
    const BackupEntry copy = s.copy();

    // Since the copy: e1 was sent, e2 failed, e3 waits; a product was made
    // offline, another was deleted and uploaded, a third edited and uploaded.
    s.write({BackupShop::del("outbox", "e1"), put("outbox", "e2", R"({"id":"e2","state":"failed"})"),
             put("outbox", "e3", R"({"id":"e3","state":"waiting"})"), BackupShop::del("held", "h1"),
             put("held", "h2", R"({"n":2})"), put("products", "new", R"({"name":"offline","pending":true})"),
             put("products", "flagged", R"({"pending":1})"), put("products", "sent", R"({"pending":false})"),
             BackupShop::del("products", "gone"), put("products", "edited", R"({"v":2})"),
             put("meta", "profile", R"({"name":"new"})"), put("meta", "cursors", R"({"sales":"c9"})"),
             put("customers", "bad-json", "{pending:1")});
    // The writes above include outbox entries, which make a copy due. Lowering the flag here means
    // the copy_due check further down can pass only if the restore raises it.
    s.clear_copy_due();

    ASSERT_TRUE(ok(restore(s, copy.path)).is_null());
    // Four rows are missing on purpose. The cursors come back from neither side, not as c1 and not
    // as c9. "sent" has pending false and "bad-json" is not valid JSON, so neither counts as
    // waiting and both go, while pending true and pending 1 are both kept.
    EXPECT_EQ(s.records(), (std::vector<std::string>{
                               // e1 comes back as the same entry with the same id, which the
                               // server applies only once; e2 stays as this computer has it.
                               R"(held|h1|{"n":1})",
                               R"(held|h2|{"n":2})",
                               R"(meta|profile|{"name":"new"})",
                               R"(outbox|e1|{"id":"e1","state":"waiting"})",
                               R"(outbox|e2|{"id":"e2","state":"failed"})",
                               R"(outbox|e3|{"id":"e3","state":"waiting"})",
                               R"(products|edited|{"v":1})",
                               R"(products|flagged|{"pending":1})",
                               R"(products|gone|{"name":"deleted since"})",
                               R"(products|new|{"name":"offline","pending":true})",
                           }));
    EXPECT_TRUE(s.copy_due());
    const auto names = s.copy_names();
    // The restore copies the shop as it stood before the merge, once, next to the manual copy made
    // above.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("before-restore_", 0) == 0; }),
              1);
    EXPECT_EQ(read_bytes(copy.path).size(), copy.size) << "the restored copy stays as it was";
    {
        // The raw handle is used only under the mutex, as in records(). The block gives the lock
        // back straight afterwards.
        std::lock_guard lock(s.host.open.mutex);
        // The copy is attached under the name old. If it stayed attached, the next ATTACH under
        // that name on this connection would be refused.
        EXPECT_EQ(raw_rows(s.host.open.shop->database.get(), "SELECT name FROM pragma_database_list WHERE name = 'old'"),
                  std::vector<std::string>{});
    }
}

// The higher counter wins whichever side it is on, and a side without one loses to a side that has
// one. The pair 9 and 10 shows that the values are compared as numbers: as text, "9" would beat
// "10".
TEST(BackupRestore, TheOfflineBillCounterNeverGoesBack) {
    // {counter in the copy, counter in the shop, counter afterwards}; "" = none.
    const std::vector<std::array<std::string, 3>> cases{
        {"30", "12", "30"}, {"12", "30", "30"}, {"", "12", "12"}, {"30", "", "30"}, {"", "", ""}, {"9", "10", "10"},
    };
    for (const auto& [in_copy, in_shop, after] : cases) {
        BackupShop s;
        s.write({put("meta", "profile", "{}")});
        // Only the copy's counter carries a date. When it wins, as in 30 against 12, the value
        // must arrive without that date, which the count at the end of the loop checks.
        if (!in_copy.empty()) s.write({put("meta", "offline_count", in_copy, "2024-01-01")});
        const BackupEntry copy = s.copy();
        // An empty in_shop has to delete the record, because the counter written for the copy is
        // still in the shop at this point.
        s.write({in_shop.empty() ? BackupShop::del("meta", "offline_count") : put("meta", "offline_count", in_shop)});
        ok(restore(s, copy.path));
        EXPECT_EQ(s.records("coll = 'meta' AND key = 'offline_count'"),
                  after.empty() ? std::vector<std::string>{} : std::vector<std::string>{"meta|offline_count|" + after})
            << in_copy << " / " << in_shop;
        {
            std::lock_guard lock(s.host.open.mutex);
            EXPECT_EQ(raw_rows(s.host.open.shop->database.get(),
                               "SELECT count(*) FROM records WHERE coll = 'meta' AND key = 'offline_count' AND date "
                               "IS NOT NULL"),
                      std::vector<std::string>{"0"});
        }
    }
}

// Twenty is the limit for copies other than before-sync ones, so the folder is full before the
// restore adds its own.
TEST(BackupRestore, TheOldestOfTwentyCopiesSurvivesItsOwnRestore) {
    BackupShop s;
    s.write({put("meta", "profile", "{}"), put("sales", "first", "{}")});
    std::vector<BackupEntry> copies;
    for (int i = 0; i < 20; ++i) {
        copies.push_back(s.copy());
        // Only the first copy holds "first"; the other nineteen hold "later". The sales record
        // found after the restore therefore tells which copy was read.
        if (i == 0) s.write({BackupShop::del("sales", "first"), put("sales", "later", "{}")});
    }
    ASSERT_EQ(list_copies(s.host.data_folder(), kShop).size(), 20u);

    // The before-restore copy is the 21st: pruning would take the oldest,
    // which is the one being restored.
    ASSERT_TRUE(ok(restore(s, copies.front().path)).is_null());
    EXPECT_EQ(s.records("coll = 'sales'"), std::vector<std::string>{"sales|first|{}"});
    EXPECT_TRUE(fs::exists(copies.front().path));
    // The file is not just present but still readable, and it still counts its one sales record.
    EXPECT_EQ(ok(s.call("db_backup_check", args({{"business", kShop}, {"path", copies.front().path}})))["sales"], 1);
    // For the moment the folder is one over the limit, because the copy being read was spared.
    EXPECT_EQ(list_copies(s.host.data_folder(), kShop).size(), 21u);

    // Once it is no longer being read, it is pruned like any other.
    s.copy();
    // This manual copy is the 22nd, so pruning removes two files to get back to twenty, and the
    // restored one is the oldest of them.
    EXPECT_FALSE(fs::exists(copies.front().path));
    EXPECT_EQ(list_copies(s.host.data_folder(), kShop).size(), 20u);
}

TEST(BackupRestore, TheCopyIsAttachedReadOnlyAndNeverCreated) {
    BackupShop s;
    s.write({put("meta", "profile", "{}"), put("products", "p", "{}")});
    // In a URI a question mark starts the query, a hash starts the fragment and a percent sign
    // starts an escape. Unless read_only_uri escapes them, SQLite would look for a different file.
    const fs::path odd = s.dir.path() / "a ?#%20 b";
    fs::create_directories(odd);
    const fs::path copy = odd / "copy?.db";
    fs::copy_file(s.copy().path, copy);
    s.write({BackupShop::del("products", "p")});
    const auto bytes = read_bytes(copy);

    ok(restore(s, copy.string()));
    EXPECT_EQ(s.records("coll = 'products'"), std::vector<std::string>{"products|p|{}"});
    EXPECT_EQ(read_bytes(copy), bytes);
    // No journal or other side file may appear beside the copy, even for a folder outside the
    // shop's own backups.
    EXPECT_EQ(names_in(odd), std::vector<std::string>{"copy?.db"});

    // A copy that is gone by the time it is attached stays gone.
    const fs::path missing = odd / "missing.db";
    // The lock is held to the end of the test, so nothing below may call records() or another
    // helper that takes it.
    std::lock_guard lock(s.host.open.mutex);
    sqlite3* db = s.host.open.shop->database.get();
    // An ordinary ATTACH accepts a missing path and starts an empty database there. The read-only
    // form has to fail instead.
    EXPECT_THROW(raw_exec(db, "ATTACH DATABASE '" + read_only_uri(missing) + "' AS old"), std::runtime_error);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(BackupRestore, AFailedMergeChangesNoRecordAndLeavesNothingAttached) {
    BackupShop s;
    s.write({put("meta", "profile", "{}"), put("products", "p", "{}"), put("meta", "cursors", "{}")});
    // Passes the check, but one record has no value, which the shop file
    // cannot take.
    const fs::path bad = s.dir.path() / "bad.db";
    {
        Database db = raw_open(bad);
        // This records table leaves out NOT NULL so that the second row can exist at all. The
        // first row, products q, is valid, so its absence afterwards shows that the merge is
        // undone as a whole.
        raw_exec(db.get(), "PRAGMA application_id = 1178944834; PRAGMA user_version = 1;"
                           "CREATE TABLE records (coll TEXT, key TEXT, date TEXT, value TEXT);"
                           "CREATE TABLE info (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                           "INSERT INTO info VALUES ('business', '" + kShop + "');"
                           "INSERT INTO records VALUES ('products', 'q', NULL, '{}'), ('sales', 's', NULL, NULL);");
    }
    const auto before = s.records();
    s.clear_copy_due();

    EXPECT_EQ(error_of(restore(s, bad.string())), "NOT NULL constraint failed: records.value");
    EXPECT_EQ(s.records(), before);
    // The flag goes up even though the merge failed.
    EXPECT_TRUE(s.copy_due());
    const auto names = s.copy_names();
    // The before-restore copy is made ahead of the merge, so it exists although nothing was
    // restored.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("before-restore_", 0), 0u);

    // Nothing is left behind: neither the attachment nor the kept rows.
    ok(restore(s, (s.folder / names[0]).string()));
    // A second restore on the same connection works, from the copy the failed one made. The
    // cursors are missing because a restore drops them, not because of the failure.
    EXPECT_EQ(s.records(), (std::vector<std::string>{"meta|profile|{}", "products|p|{}"}));
}

TEST(BackupRestore, OnlyIntoTheShopItNames) {
    BackupShop s;
    s.write({put("meta", "profile", "{}"), put("products", "p", "{}")});
    const BackupEntry copy = s.copy();
    s.write({BackupShop::del("products", "p")});
    EXPECT_EQ(error_of(restore(s, copy.path, kOtherShop)), "Another shop is open.");
    EXPECT_EQ(s.records("coll = 'products'"), std::vector<std::string>{});
    // The refusal comes before any copy is made: only the manual one is there.
    EXPECT_EQ(s.copy_names().size(), 1u);

    // Built without opening a shop, so the same call gets the other error, although the path names
    // a real copy.
    BackupShop closed(false);
    EXPECT_EQ(error_of(restore(closed, copy.path)), kNoShopOpen);
}
