// The backup commands' checks, answers and dialogs.
#include <gtest/gtest.h>

#include "backup/check.h"
#include "backup_test_support.h"
#include "failure.h"
#include "store/shop_file.h"

using namespace tillvane;
using namespace tillvane::testing;

TEST(BackupCommands, ListingNeedsNoOpenShop) {
    // Started without an open shop. Listing still answers with an empty array and creates the
    // shop's folder, but an id like "abc", 3 bytes where 36 are needed, is refused.
    BackupShop s(false);
    const Answer none = s.call("db_backups", args({{"business", kOtherShop}}));
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.value, nlohmann::ordered_json::array());
    EXPECT_TRUE(fs::is_directory(s.host.data_folder() / "backups" / kOtherShop));
    EXPECT_EQ(error_of(s.call("db_backups", args({{"business", "abc"}}))), kInvalidShopId);

    ok(s.call("db_open", args({{"business", kShop}})));
    s.write({put("meta", "profile", "{}")});
    const BackupEntry older = s.copy();
    const BackupEntry newer = s.copy();
    const Answer listed = s.call("db_backups", args({{"business", kShop}}));
    ASSERT_EQ(listed.value.size(), 2u);
    // The newest copy comes first although it was made last. Comparing dumps also fixes the order
    // of the keys.
    EXPECT_EQ(listed.value[0].dump(), backup_entry_json(newer).dump());
    EXPECT_EQ(listed.value[1]["path"], older.path);
}

TEST(BackupCommands, MakingACopyChecksTheShopFirst) {
    BackupShop closed(false);
    // The kind is wrong as well, so this answer shows that the open shop is tested before the
    // kind.
    EXPECT_EQ(error_of(closed.call("db_backup", args({{"business", kShop}, {"kind", "weekly"}}))), kNoShopOpen);

    BackupShop s;
    EXPECT_EQ(error_of(s.call("db_backup", args({{"business", kOtherShop}, {"kind", "manual"}}))),
              "Another shop is open.");
    EXPECT_EQ(error_of(s.call("db_backup", args({{"business", kShop}, {"kind", "weekly"}}))),
              "Unknown kind of copy.");
    // Neither refused call may leave a copy behind.
    EXPECT_TRUE(s.copy_names().empty());

    const Answer made = s.call("db_backup", args({{"business", kShop}, {"kind", "before-sync"}}));
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(made.value["kind"], "before-sync");
    // The first copy already holds everything written, so the second call succeeds with null and
    // makes no file. The count below stays at 1.
    EXPECT_TRUE(ok(s.call("db_backup", args({{"business", kShop}, {"kind", "before-sync"}}))).is_null())
        << "nothing was written since the last copy";
    EXPECT_EQ(s.copy_names().size(), 1u);
}

TEST(BackupCommands, ExportSavesOnlyTheShopsOwnCopiesWhereTheUserChose) {
    BackupShop s;
    s.write({put("meta", "profile", "{}"), put("sales", "s1", "{}")});
    const BackupEntry made = s.copy();
    // An old copy: its name says when it was made.
    const fs::path old_copy = s.folder / "daily_20200102-030405-678.db";
    // The same contents under a name with a fixed date, which gives the copy a creation time far
    // from the moment of the test.
    fs::copy_file(made.path, old_copy);
    const std::string old_created = describe_copy(old_copy)->created_at;
    const fs::path target = s.dir.path() / "saved.db";

    // Not one of the listed copies: no dialog at all.
    for (const fs::path& stranger : {s.dir.path() / "elsewhere.db", fs::path(old_copy.string() + "x")}) {
        EXPECT_EQ(error_of(s.call("db_backup_export", args({{"path", stranger.string()}}))),
                  "This copy was not found.");
    }
    EXPECT_TRUE(s.dialogs.shown.empty());

    // Consumed in order: the first export is cancelled and answers false without creating the
    // target, the second saves and answers true.
    s.dialogs.answers = {std::nullopt, target.string()};
    EXPECT_EQ(ok(s.call("db_backup_export", args({{"path", old_copy.string()}}))), false);
    EXPECT_FALSE(fs::exists(target));
    // The target already exists, so the export must replace its contents entirely, which the byte
    // comparison below confirms.
    write_bytes(target, "an older file of that name");
    EXPECT_EQ(ok(s.call("db_backup_export", args({{"path", old_copy.string()}}))), true);
    // Both dialogs suggest the same name: the copy's own with "tillvane-" in front and its "_"
    // turned into "-".
    EXPECT_EQ(s.dialogs.shown, (std::vector<std::string>(2, "save tillvane-daily-20200102-030405-678.db")));
    ASSERT_EQ(s.dialogs.filters.size(), 1u);
    EXPECT_EQ(s.dialogs.filters[0].name, "Backup");
    EXPECT_EQ(s.dialogs.filters[0].patterns, std::vector<std::string>{"*.db"});
    // The dialog must not be shown while the lock is held, or other commands would wait for as
    // long as the user takes to choose.
    EXPECT_FALSE(s.dialogs.open_was_held);
    EXPECT_EQ(read_bytes(target), read_bytes(old_copy));
    // Nothing temporary may remain beside the saved file.
    EXPECT_EQ(names_in(s.dir.path()), (std::vector<std::string>{"com.tillvane.desktop", "saved.db"}));

    // The saved name holds no "_": the check dates it by its modification
    // time, which is the copy's own.
    const json checked = ok(s.call("db_backup_check", args({{"business", kShop}, {"path", target.string()}})));
    // Holds only if the export gives the target the copy's time instead of the time of saving.
    EXPECT_EQ(checked["created_at"], old_created);
    EXPECT_EQ(checked["sales"], 1);

    // Both earlier answers are used up, so this one serves the next dialog. Its folder does not
    // exist, and the system's own message must come through.
    s.dialogs.answers.push_back((s.dir.path() / "no-such-folder" / "x.db").string());
    EXPECT_EQ(error_of(s.call("db_backup_export", args({{"path", made.path}}))), os_error_text(ENOENT));

    BackupShop closed(false);
    EXPECT_EQ(error_of(closed.call("db_backup_export", args({{"path", made.path}}))), kNoShopOpen);
}

TEST(BackupCommands, CheckAsksForAFileBeforeItTakesTheLock) {
    // Cancelled: no answer, and no shop is needed for that.
    BackupShop closed(false);
    // No answer is scripted, so the dialog counts as cancelled and the command returns null
    // instead of complaining that no shop is open.
    EXPECT_TRUE(ok(closed.call("db_backup_check", args({{"business", kShop}, {"path", nullptr}}))).is_null());
    EXPECT_EQ(closed.dialogs.shown, std::vector<std::string>{"open"});

    BackupShop s;
    s.write({put("meta", "profile", "{}"), put("customers", "c1", "{}"), put("outbox", "e1", "{}")});
    const BackupEntry copy = s.copy();
    s.dialogs.answers = {copy.path};
    const Answer checked = s.call("db_backup_check", args({{"business", kShop}, {"path", nullptr}}));
    ASSERT_TRUE(checked.ok) << checked.error;
    // The four numbers are products, customers, sales and waiting: one customer and one outbox
    // entry were written, and no product or sale.
    EXPECT_EQ(checked.value.dump(), backup_check_json({copy.path, copy.created_at, 0, 1, 0, 1}).dump());
    ASSERT_EQ(s.dialogs.filters.size(), 1u);
    EXPECT_EQ(s.dialogs.filters[0].name, "Backup");
    EXPECT_EQ(s.dialogs.filters[0].patterns, std::vector<std::string>{"*.db"});
    EXPECT_FALSE(s.dialogs.open_was_held);

    // With a path given, the shop is still tested: a sound copy does not help when another shop,
    // or none, is open.
    EXPECT_EQ(error_of(s.call("db_backup_check", args({{"business", kOtherShop}, {"path", copy.path}}))),
              "Another shop is open.");
    EXPECT_EQ(error_of(closed.call("db_backup_check", args({{"business", kShop}, {"path", copy.path}}))),
              kNoShopOpen);
}
