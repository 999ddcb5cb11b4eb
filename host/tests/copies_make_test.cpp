// Making, naming, listing, describing and pruning copies of a shop file.
#include <sys/time.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "backup/copies.h"
#include "store/shop_file.h"
#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// A host with the shop already open and two records in it. The backup folder is only named here,
// not created, so a test that places files before the first copy must create it.
struct Shop : TestHost {
    fs::path folder = host.data_folder() / "backups" / kShop;

    Shop() {
        EXPECT_TRUE(ok(call("db_open", args({{"business", kShop}}))).is_null());
        ok(call("db_batch", args({{"ops", json::array({put("sales", "s1", "v1"), put("meta", "profile", "{}")})}})));
    }
    // Calls make_copy directly under the mutex instead of going through a command. The result is
    // empty when a before-sync copy is not due. The pause comes before the lock and keeps the
    // millisecond stamps apart, so two copies of one kind never share a name.
    std::optional<BackupEntry> copy(const std::string& kind) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(host.open.mutex);
        return make_copy(*host.open.shop, kind);
    }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& e : list_copies(host.data_folder(), kShop)) out.push_back(e.name);
        return out;
    }
    // An empty file is enough where only names matter, as in pruning. The folder must exist
    // already.
    void place(const std::string& name) { write_bytes(folder / name, ""); }
};

void set_mtime(const fs::path& p, std::time_t t) {
    struct timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(p.c_str(), times), 0);
}

std::string utc(std::time_t t) {
    std::tm f{};
    gmtime_r(&t, &f);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &f);
    return out;
}

// Gives the same form as the date and time in a copy's name, such as 20240310-093005. The width is
// fixed, so comparing two of these as text compares them in time.
std::string local_seconds(std::time_t t) {
    std::tm f{};
    localtime_r(&t, &f);
    char out[32];
    std::strftime(out, sizeof out, "%Y%m%d-%H%M%S", &f);
    return out;
}

}  // namespace

TEST(CopiesMake, EachKindWritesACompleteCopyUnderItsName) {
    Shop s;
    // before-sync must come first: it is made only while a copy is due, and the opening leaves one
    // due.
    for (const std::string kind : {"before-sync", "daily", "manual", "before-restore"}) {
        auto entry = s.copy(kind);
        ASSERT_TRUE(entry) << kind;
        EXPECT_TRUE(std::regex_match(entry->name, std::regex(kind + "_\\d{8}-\\d{6}-\\d{3}\\.db"))) << entry->name;
        EXPECT_EQ(entry->kind, kind);
        EXPECT_EQ(entry->path, (s.folder / entry->name).string());
        EXPECT_EQ(entry->size, fs::file_size(entry->path));
        EXPECT_TRUE(copy_is_sound(entry->path, kShop));
        // Reads the records out of the copy itself, ordered by key, so the profile comes before
        // s1.
        EXPECT_EQ(rows_of(entry->path, "SELECT key, value FROM records ORDER BY key"),
                  (std::vector<std::string>{"profile|{}", "s1|v1"}));
        // The lock lasts to the end of this pass of the loop, and the next s.copy takes it again.
        std::lock_guard lock(s.host.open.mutex);
        EXPECT_FALSE(s.host.open.shop->copy_due);
    }
    // Nothing but finished .db files may remain, so no journal or partly written file.
    for (const auto& n : names_in(s.folder)) EXPECT_EQ(fs::path(n).extension(), ".db") << n;

    const auto before = names_in(s.folder);
    // Kinds are matched exactly, including case, and an empty kind is refused too. The comparison
    // after the loop shows that a refusal leaves no file behind.
    for (const char* kind : {"weekly", "Manual", ""}) {
        try {
            s.copy(kind);
            ADD_FAILURE() << kind;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Unknown kind of copy.");
        }
    }
    EXPECT_EQ(names_in(s.folder), before);
}

TEST(CopiesMake, BeforeSyncCopyOnlyWhenDue) {
    Shop s;
    EXPECT_TRUE(s.copy("before-sync"));  // due from the opening
    // The copy just made took the flag down, so a second one straight after gives nothing.
    EXPECT_FALSE(s.copy("before-sync"));
    s.copy("manual");
    // A sales write does not make a copy due, while the outbox write further down does. A manual
    // copy is made whether or not one is due.
    ok(s.call("db_batch", args({{"ops", json::array({put("sales", "s2", "v2")})}})));
    const auto before = names_in(s.folder);
    EXPECT_FALSE(s.copy("before-sync"));
    EXPECT_EQ(names_in(s.folder), before);
    ok(s.call("db_batch", args({{"ops", json::array({put("outbox", "o1", "{}")})}})));
    EXPECT_TRUE(s.copy("before-sync"));
}

// The two groups are counted apart, so a copy in one group never pushes out a copy of the other.
TEST(CopiesMake, PruningKeepsTenBeforeSyncAndTwentyOthers) {
    Shop s;
    fs::create_directories(s.folder);
    // The stamps run from 20200100 to 20200109. Day 00 is no real date, but pruning goes by the
    // text of the stamp, so it is simply the oldest.
    for (int i = 0; i < 10; ++i) s.place("before-sync_2020010" + std::to_string(i) + "-000000-000.db");
    // Nineteen copies of other kinds, and one without a kind, which is oldest.
    for (int i = 10; i < 29; ++i) s.place((i % 2 ? "daily_" : "manual_") + std::string("202101") +
                                          std::to_string(i) + "-000000-000.db");
    // The twentieth file of the other group. Without a stamp it ranks below every stamped name, so
    // it is the first to go.
    s.place("imported.db");

    // The eleventh before-sync copy pushes out 20200100 only. The other group is full but not over
    // its limit, so imported.db stays.
    s.copy("before-sync");
    auto names = s.listed();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("before-sync_"); }), 10);
    EXPECT_FALSE(fs::exists(s.folder / "before-sync_20200100-000000-000.db"));
    EXPECT_TRUE(fs::exists(s.folder / "before-sync_20200101-000000-000.db"));
    EXPECT_TRUE(fs::exists(s.folder / "imported.db"));

    s.copy("manual");
    EXPECT_FALSE(fs::exists(s.folder / "imported.db"));
    EXPECT_TRUE(fs::exists(s.folder / "manual_20210110-000000-000.db"));
    // Ten before-sync copies and twenty others.
    EXPECT_EQ(s.listed().size(), 30u);
    s.copy("daily");
    // The oldest stamp goes whatever the kind. By whole file name daily_20210111 would come first
    // and be removed in place of manual_20210110.
    EXPECT_FALSE(fs::exists(s.folder / "manual_20210110-000000-000.db"));
    EXPECT_TRUE(fs::exists(s.folder / "before-sync_20200101-000000-000.db"));
    EXPECT_EQ(s.listed().size(), 30u);
}

TEST(CopiesMake, ListingSortsNewestFirstAndSkipsOtherFiles) {
    // With local time equal to UTC, the stamps in the names can be compared directly with
    // created_at.
    ZoneGuard zone("UTC");
    TempDir dir;
    const fs::path folder = dir.path() / "backups" / kShop;
    fs::create_directories(folder);
    for (const char* n : {"manual_20240101-000000-000.db", "daily_20250101-000000-000.db", "imported.db",
                          "manual_notastamp.db", "before-sync_20230101-000000-000.db", "_20260101-000000-000.db",
                          "manual_20240101-000000-000.DB", "20240101-000000-000.part", "daily_x.db-wal"})
        write_bytes(folder / n, "12345");
    // Named like the newest copy, but a folder and a link to one: no copies.
    fs::create_directories(folder / "manual_20991231-000000-000.db" / "inside.db");
    fs::create_directory_symlink(folder / "manual_20991231-000000-000.db", folder / "daily_20991231-000000-000.db");
    // The file time stands in for created_at where the name holds no readable stamp. It plays no
    // part in the order: imported.db is dated November 2023, later than the before-sync copy of
    // January 2023, and is still listed last.
    set_mtime(folder / "imported.db", 1700000000);
    set_mtime(folder / "manual_notastamp.db", 1600000000);

    auto copies = list_copies(dir.path(), kShop);
    std::vector<std::string> got;
    for (const auto& c : copies) got.push_back(c.name + " " + c.kind + " " + c.created_at);
    // The order follows the text after the underscore, not the kind. A name starting with the
    // underscore is listed with an empty kind, while .DB, .part and .db-wal files are left out.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "manual_notastamp.db manual " + utc(1600000000),  // "n" sorts above digits
                       "_20260101-000000-000.db  2026-01-01T00:00:00Z",
                       "daily_20250101-000000-000.db daily 2025-01-01T00:00:00Z",
                       "manual_20240101-000000-000.db manual 2024-01-01T00:00:00Z",
                       "before-sync_20230101-000000-000.db before-sync 2023-01-01T00:00:00Z",
                       "imported.db  " + utc(1700000000),
                   }));
    EXPECT_EQ(copies[0].size, 5u);
    EXPECT_EQ(backup_entry_json(copies[2]).dump(),
              R"({"name":"daily_20250101-000000-000.db","path":")" + (folder / copies[2].name).string() +
                  R"(","size":5,"created_at":"2025-01-01T00:00:00Z","kind":"daily"})");

    // A shop never copied gets an empty, new folder; a bad id no folder.
    EXPECT_TRUE(list_copies(dir.path(), kOtherShop).empty());
    EXPECT_TRUE(fs::is_directory(dir.path() / "backups" / kOtherShop));
    // The id is refused before the folder is made, so a bad one leaves nothing on disk.
    EXPECT_THROW(list_copies(dir.path(), "abc"), std::exception);
    EXPECT_FALSE(fs::exists(dir.path() / "backups" / "abc"));
}

TEST(CopiesMake, CreatedAtReadsTheNameAsLocalTime) {
    TempDir dir;
    // A fixed time far from the stamps used below, so a result equal to it can only come from the
    // fallback to the file time.
    const std::time_t mtime = 1650000000;
    auto created = [&](const std::string& name) {
        const fs::path p = dir.path() / name;
        write_bytes(p, "");
        set_mtime(p, mtime);
        return describe_copy(p)->created_at;
    };
    {
        ZoneGuard zone("Asia/Kolkata");
        // Kolkata is five and a half hours ahead, so 09:30:05 local is 04:00:05 UTC.
        EXPECT_EQ(created("manual_20240310-093005-123.db"), "2024-03-10T04:00:05Z");
        // Midnight on 1 January falls in the previous year in UTC. The 999 milliseconds are
        // dropped, not rounded up.
        EXPECT_EQ(created("daily_20240101-000000-999.db"), "2023-12-31T18:30:00Z");
        // mktime would quietly turn 31 February into 2 March, so a date that does not survive the
        // conversion must count as unreadable.
        EXPECT_EQ(created("manual_20240231-093005-123.db"), utc(mtime));  // no such day
        EXPECT_EQ(created("manual_20240310-0930.db"), utc(mtime));        // too short
    }
    {
        ZoneGuard zone("America/New_York");
        EXPECT_EQ(created("daily_20240701-120000-000.db"), "2024-07-01T16:00:00Z");
        // 02:30 never happened on 10 March 2024; 01:30 on 3 November happened
        // twice, and the earlier one counts.
        EXPECT_EQ(created("daily_20240310-023000-000.db"), utc(mtime));
        // The first 01:30 is still summer time, four hours behind, which gives 05:30 UTC; the
        // second would give 06:30.
        EXPECT_EQ(created("daily_20241103-013000-000.db"), "2024-11-03T05:30:00Z");
        // By 02:00 the clock is back on winter time, five hours behind, hence 07:00.
        EXPECT_EQ(created("daily_20241103-020000-000.db"), "2024-11-03T07:00:00Z");
    }
    EXPECT_FALSE(describe_copy(dir.path() / "gone.db"));
}

TEST(CopiesMake, CopyNamesCarryTheLocalClock) {
    for (const char* zone_name : {"Asia/Kolkata", "America/Los_Angeles", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone_name);
        ZoneGuard zone(zone_name);
        // Made after the zone is set, so everything the shop does runs under that zone.
        Shop s;
        const std::time_t before = std::time(nullptr);
        auto entry = s.copy("manual");
        const std::time_t after = std::time(nullptr);
        ASSERT_TRUE(entry);
        // Skips the seven characters of "manual_" and takes the 15 of date and time, leaving the
        // milliseconds out because the bounds are whole seconds.
        const std::string stamp = entry->name.substr(7, 15);
        EXPECT_GE(stamp, local_seconds(before));
        EXPECT_LE(stamp, local_seconds(after));
        EXPECT_GE(entry->created_at, utc(before));
        EXPECT_LE(entry->created_at, utc(after));
    }
}

TEST(CopiesMake, OnlySoundShopCopiesCanStandIn) {
    TempDir dir;
    auto shop_copy = [&](const std::string& name, const std::string& business) {
        const fs::path p = dir.path() / name;
        // The connection closes when the lambda returns, so the checks below read a file nobody
        // has open.
        Database db = open_shop_connection(p);
        write_shop_binding(db.get(), business);
        return p;
    };
    const fs::path good = shop_copy("good.db", kShop);
    const fs::path other = shop_copy("other.db", kOtherShop);
    const fs::path plain = dir.path() / "plain.db";
    // A healthy database with the right business in it, yet not made as a shop file, so it is
    // sound but cannot stand in.
    raw_exec(raw_open(plain).get(), "CREATE TABLE info (key, value); INSERT INTO info VALUES ('business', '" +
                                        kShop + "');");
    const fs::path empty = dir.path() / "empty.db";
    // SQLite opens a zero-byte file as an empty database without complaint, so being able to open
    // it is not enough to call it sound.
    write_bytes(empty, "");
    const fs::path garbage = dir.path() / "garbage.db";
    write_bytes(garbage, std::string(5000, 'g'));
    const fs::path missing = dir.path() / "missing.db";

    struct Case {
        fs::path path;
        bool sound;
        bool stands_in;
    };
    for (const Case& c : {Case{good, true, true}, Case{other, true, false}, Case{plain, true, false},
                          Case{empty, false, false}, Case{garbage, false, false}, Case{missing, false, false}}) {
        EXPECT_EQ(file_is_sound(c.path), c.sound) << c.path;
        EXPECT_EQ(copy_is_sound(c.path, kShop), c.stands_in) << c.path;
    }
    // Checking a missing path must not create a file there.
    EXPECT_FALSE(fs::exists(missing));

    auto entry = [](const fs::path& p) { return *describe_copy(p); };
    // The entries are tried in the order given: garbage and the other shop's copy are passed over,
    // and the third is taken.
    auto first = first_sound_copy({entry(garbage), entry(other), entry(good), entry(plain)}, kShop);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, good.string());
    EXPECT_FALSE(first_sound_copy({}, kShop));
    EXPECT_FALSE(first_sound_copy({entry(empty), entry(plain)}, kShop));
}
