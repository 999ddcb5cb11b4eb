// Forgetting a shop: its files and copies go only when nothing waits to be
// uploaded; a file that cannot be read is kept.
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "backup/copies.h"
#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// Compared whole with the error, so a change of wording in the command fails the test that uses
// it.
const char* kWaiting = "Some bills have not been uploaded yet, so this shop's data was kept.";

// Rebuilds the path on its own, so the tests can look at and damage the file without going through
// a command.
fs::path shop_path(TestHost& t, const std::string& business = kShop) {
    return t.host.data_folder() / "shops" / (business + ".db");
}

fs::path copies_path(TestHost& t, const std::string& business = kShop) {
    return t.host.data_folder() / "backups" / business;
}

Answer forget(TestHost& t, const std::string& business = kShop) {
    return t.call("db_forget", args({{"business", business}}));
}

void open_shop(TestHost& t, const std::string& business = kShop) {
    ok(t.call("db_open", args({{"business", business}})));
}

void store(TestHost& t, json ops) { ok(t.call("db_batch", args({{"ops", std::move(ops)}}))); }

// An open shop with a record, a manual copy and its side files on disk.
void open_filled_shop(TestHost& t, const std::string& business = kShop) {
    // The opening must come first: both the batch and the copy work on whichever shop is open.
    open_shop(t, business);
    store(t, json::array({put("meta", "profile", "{}"), put("sales", "s1", "{\"n\":1}", "2024-05-01")}));
    // make_copy is called here directly and not through a command, so the lock on the open shop is
    // taken by hand. It is released on return, before the next command runs.
    std::lock_guard lock(t.host.open.mutex);
    ASSERT_TRUE(make_copy(*t.host.open.shop, "manual"));
}

// Looks at the entry itself and not at what it points to, so a dangling link still counts as
// present. The error code form keeps a missing path from throwing and gives false.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

TEST(StoreForget, WaitingWritesKeepEveryFileAndStillCloseTheShop) {
    TestHost t;
    open_filled_shop(t);
    store(t, json::array({put("outbox", "0001-abcd", "{\"type\":\"sale\"}")}));
    // The one-copy check that follows keeps the later comparison from passing on two empty lists.
    const auto copies = names_in(copies_path(t));
    ASSERT_EQ(copies.size(), 1u);

    EXPECT_EQ(error_of(forget(t)), kWaiting);
    // Read straight from the file, because the refused command has already closed the shop and
    // db_get could not answer.
    EXPECT_EQ(scalar(shop_path(t), "SELECT COUNT(*) FROM records WHERE coll = 'outbox'"), "1");
    EXPECT_EQ(names_in(copies_path(t)), copies);
    EXPECT_EQ(error_of(t.call("db_get", args({{"coll", "meta"}, {"key", "profile"}}))), "No shop is open.");
}

TEST(StoreForget, AnEmptyOutboxRemovesTheFileSideFilesAndCopiesButNotDamagedFiles) {
    TestHost t;
    fs::create_directories(shop_path(t).parent_path());
    write_bytes(shop_path(t), std::string(8192, 'x'));  // set aside by the opening below
    open_filled_shop(t);
    const fs::path wal = shop_path(t).string() + "-wal";
    // Without a log on disk at this point, its absence after the forgetting would prove nothing.
    ASSERT_TRUE(present(wal));  // the open connection keeps its log
    // The name given to a damaged file has a part that varies, so it is looked up rather than
    // spelled out.
    std::vector<std::string> damaged;
    for (const auto& n : names_in(shop_path(t).parent_path()))
        if (n.find(".damaged-") != std::string::npos) damaged.push_back(n);
    ASSERT_EQ(damaged.size(), 1u);

    EXPECT_TRUE(ok(forget(t)).is_null());
    // Comparing the whole folder checks both halves at once: the shop file and its side files are
    // gone, and the damaged one is still there.
    EXPECT_EQ(names_in(shop_path(t).parent_path()), damaged);
    EXPECT_FALSE(present(copies_path(t)));
    EXPECT_EQ(error_of(t.call("db_all", args({{"coll", "sales"}}))), "No shop is open.");

    // The id starts over with a new, empty file.
    open_shop(t);
    // An empty answer shows that s1 came back neither from the old file nor from the deleted copy.
    EXPECT_TRUE(ok(t.call("db_all", args({{"coll", "sales"}}))).empty());
}

TEST(StoreForget, AnotherShopStaysOpenAndUsable) {
    TestHost t;
    open_filled_shop(t, kOtherShop);
    {
        // Closes the first shop by hand, so that it is only files on disk when it is forgotten
        // while the second one is open.
        std::lock_guard lock(t.host.open.mutex);
        t.host.open.shop.reset();
    }
    open_filled_shop(t);

    EXPECT_TRUE(ok(forget(t, kOtherShop)).is_null());
    EXPECT_FALSE(present(shop_path(t, kOtherShop)));
    EXPECT_TRUE(present(shop_path(t)));
    store(t, json::array({put("sales", "s2", "{\"n\":2}", "2024-05-02")}));
    // s1 from the filling and s2 from the line before make two, so the open connection survived
    // the other shop's deletion.
    EXPECT_EQ(ok(t.call("db_all", args({{"coll", "sales"}}))).size(), 2u);
}

TEST(StoreForget, AShopWithNoFilesAnswersNullAndCreatesNoFile) {
    TestHost t;
    EXPECT_TRUE(ok(forget(t)).is_null());
    EXPECT_FALSE(present(shop_path(t)));
    // Not even the folder is made, so looking for a shop leaves no trace.
    EXPECT_FALSE(present(shop_path(t).parent_path()));

    // Side files left without their shop file go too.
    fs::create_directories(shop_path(t).parent_path());
    write_bytes(shop_path(t).string() + "-wal", "stale");
    write_bytes(shop_path(t).string() + "-shm", "stale");
    EXPECT_TRUE(ok(forget(t)).is_null());
    EXPECT_TRUE(names_in(shop_path(t).parent_path()).empty());
}

TEST(StoreForget, AnInvalidIdDeletesNothing) {
    TestHost t;
    open_filled_shop(t);
    const std::string short_id = kShop.substr(0, 35);
    EXPECT_EQ(error_of(forget(t, short_id)), "This shop id is not valid.");
    // Swapping the first three characters for "../" keeps the length, so only the characters can
    // give this id away. Used in a path, it would climb out of the shops folder.
    EXPECT_EQ(error_of(forget(t, "../" + kShop.substr(3))), "This shop id is not valid.");
    EXPECT_TRUE(present(shop_path(t)));
    EXPECT_EQ(names_in(copies_path(t)).size(), 1u);
    EXPECT_EQ(ok(t.call("db_all", args({{"coll", "sales"}}))).size(), 1u);  // still open
}

// A file that cannot be opened or counted may hold bills that never reached
// the server: it is refused with SQLite's reason and kept, copies included.
TEST(StoreForget, AFileThatCannotBeCountedIsKept) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    // The two cases fail at different points: the first has no SQLite header, while the second is
    // a real database that opens but has no table to count in.
    const std::vector<Case> cases{
        {"damaged", [](const fs::path& p) { write_bytes(p, std::string(4096, '\x5a')); }, "file is not a database"},
        {"no records table",
         [](const fs::path& p) {
             Database db = raw_open(p);
             raw_exec(db.get(), "CREATE TABLE other (x)");
         },
         "no such table: records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost t;
        open_filled_shop(t);
        {
            std::lock_guard lock(t.host.open.mutex);
            // The connection must be closed before its file is replaced underneath it.
            t.host.open.shop.reset();
        }
        // Otherwise raw_open would open the filled database, and its records table would still be
        // there to count.
        fs::remove(shop_path(t));
        c.make(shop_path(t));
        const std::string before = read_bytes(shop_path(t));

        EXPECT_EQ(error_of(forget(t)), c.reason);
        // Compared byte for byte, since even a failed attempt to open or count must not alter the
        // file.
        EXPECT_EQ(read_bytes(shop_path(t)), before);
        EXPECT_EQ(names_in(copies_path(t)).size(), 1u);
    }
}
