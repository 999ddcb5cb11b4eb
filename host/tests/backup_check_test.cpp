// Checking a file before a restore: what is refused, in which order, and what
// a sound copy reports.
#include <sys/time.h>

#include <gtest/gtest.h>

#include "backup/check.h"
#include "backup_test_support.h"
#include "store/shop_file.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

Answer check(BackupShop& s, const fs::path& path) {
    return s.call("db_backup_check", args({{"business", kShop}, {"path", path.string()}}));
}

// Builds one INSERT whose recursive query counts i from 1 to n. Each value is i padded to 200
// digits, so 300 records hold 60000 bytes of values and the file spans many pages. An n below 1
// still inserts one record, because the first row is selected unconditionally.
std::string many_records(int n) {
    std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
                      ") INSERT INTO records SELECT 'sales', 'k' || i, NULL, printf('%0200d', i) FROM n;";
    return sql;
}

}  // namespace

TEST(BackupCheck, RefusesWhatIsNotASoundCopyOfThisShopAndChangesNothing) {
    BackupShop s;
    s.write({put("products", "p1", "{}")});
    const fs::path d = s.dir.path();
    write_bytes(d / "notes.txt", std::string(600, 'x'));
    write_shop_file(d / "other-app.db", kShop, "", 1000);
    // Two faults in one file, a user version of 2 and another shop's binding: the message that
    // comes back shows which test ran first.
    write_shop_file(d / "newer-other-shop.db", kOtherShop, "", kApplicationId, 2);
    write_shop_file(d / "damaged-other-shop.db", kOtherShop, many_records(300));
    damage(d / "damaged-other-shop.db");
    write_shop_file(d / "unbound.db", "");
    write_shop_file(d / "other-shop.db", kOtherShop);
    {
        // Application id and binding are right here, so the refusal comes only when the missing
        // table is queried, with SQLite's own text. The block closes the connection before the
        // file is checked.
        Database db = raw_open(d / "no-records.db");
        raw_exec(db.get(), "PRAGMA application_id = 1178944834; CREATE TABLE info (key TEXT, value TEXT);"
                           "INSERT INTO info VALUES ('business', '" + kShop + "')");
    }

    const std::vector<std::pair<std::string, std::string>> cases{
        {"missing.db", kNotABackup},
        {"notes.txt", kNotABackup},
        {"other-app.db", kNotABackup},
        // The version test comes before the binding, the integrity test too.
        {"newer-other-shop.db", kNewerBackup},
        {"damaged-other-shop.db", kDamagedBackup},
        {"unbound.db", kNotABackup},
        {"other-shop.db", kOtherShopBackup},
        {"no-records.db", "no such table: records"},
    };
    // Taken after the test files are written, so any name added later comes from the commands
    // under test.
    const auto before = names_in(d);
    // Check and restore must refuse each file with the same message, so a restore cannot accept
    // what the check turns down.
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(error_of(check(s, d / name)), message) << name;
        EXPECT_EQ(error_of(s.call("db_restore", args({{"business", kShop}, {"path", (d / name).string()}}))),
                  message)
            << name;
    }
    EXPECT_EQ(names_in(d), before);  // nothing created beside the files, "missing.db" included
    EXPECT_TRUE(s.copy_names().empty()) << "a refused restore makes no before-restore copy";
    EXPECT_EQ(s.records("coll = 'products'"), std::vector<std::string>{"products|p1|{}"});
}

TEST(BackupCheck, CountsWhatTheCopyHoldsWithoutTouchingIt) {
    BackupShop s;
    // User version 0 with the right application id passes the version test.
    const fs::path file = s.dir.path() / "counts.db";
    // Expected counts: two products, one customer, one sale and three outbox entries. The outbox
    // entries count as waiting although their state is "failed"; the held and meta records appear
    // in no count.
    write_shop_file(file, kShop,
                    "INSERT INTO records VALUES ('products', 'p1', NULL, '{}'), ('products', 'p2', NULL, '{}'),"
                    "('customers', 'c1', NULL, '{}'), ('sales', 's1', '2024-01-02', '{}'),"
                    "('outbox', 'e1', NULL, '{\"state\":\"failed\"}'), ('outbox', 'e2', NULL, '{\"state\":\"failed\"}'),"
                    "('outbox', 'e3', NULL, '{\"state\":\"failed\"}'), ('held', 'h1', NULL, '{}'),"
                    "('held', 'h2', NULL, '{}'), ('meta', 'profile', NULL, '{}')",
                    kApplicationId, 0);
    // The name holds no "_", so the time is the file's own.
    const std::time_t made = 1700000000;
    // The second element is the modification time, the one that created_at is expected to show:
    // 1700000000 is 2023-11-14T22:13:20Z.
    struct timeval times[2] = {{made, 0}, {made, 0}};
    ASSERT_EQ(utimes(file.c_str(), times), 0);
    // Read before the check, so the later comparison would reveal any write, such as raising the
    // user version from 0 to 1.
    const std::string bytes = read_bytes(file);

    const Answer answer = check(s, file);
    ASSERT_TRUE(answer.ok) << answer.error;
    // Compared as text, so the order of the keys is tested along with their values.
    EXPECT_EQ(answer.value.dump(), R"({"path":")" + file.string() +
                                       R"(","created_at":"2023-11-14T22:13:20Z","products":2,"customers":1,)"
                                       R"("sales":1,"waiting":3})");
    EXPECT_EQ(read_bytes(file), bytes);
    // The check must leave no "-wal", "-shm" or temporary file beside the copy.
    EXPECT_EQ(names_in(s.dir.path()), (std::vector<std::string>{"com.tillvane.desktop", "counts.db"}));
}

TEST(BackupCheck, ACopyOfTheShopIsDatedByItsName) {
    BackupShop s;
    s.write({put("sales", "s1", "{}"), put("meta", "profile", "{}")});
    const BackupEntry entry = s.copy();
    const json answer = ok(check(s, entry.path));
    EXPECT_EQ(answer["path"], entry.path);
    // The check and the copy's own entry have to agree on the time. Waiting is 0 below because no
    // outbox record was written.
    EXPECT_EQ(answer["created_at"], entry.created_at);
    EXPECT_EQ(answer["sales"], 1);
    EXPECT_EQ(answer["waiting"], 0);
}
