// Opening a shop: the file, its schema and binding, and the recovery of a
// damaged file.
#include <sys/mount.h>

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

// The notice when no sound copy can take the place of the damaged file.
const char* kSetAside =
    "The shop file on this computer was damaged and has been set aside. Your online records will be downloaded "
    "again.";

std::string copy_notice(const std::string& created_at) {
    return "The shop file on this computer was damaged. The copy from " + created_at +
           " is now in use. Check the latest bills. The damaged file was kept.";
}

fs::path shop_path(TestHost& t, const std::string& business = kShop) {
    return t.host.data_folder() / "shops" / (business + ".db");
}

// Returns the raw answer so that a test can expect success or an error. A null value means an
// ordinary opening, while a string is a notice that a damaged file was replaced.
Answer open_shop(TestHost& t, const std::string& business = kShop) {
    return t.call("db_open", args({{"business", business}}));
}

// Drops the shop directly, without a command, under the lock that guards it. When the last
// connection to a WAL database closes, SQLite writes the log back into the main file and deletes
// the side files. Tests rely on this to damage a file that holds all the records.
void close_shop(TestHost& t) {
    std::lock_guard lock(t.host.open.mutex);
    t.host.open.shop.reset();
}

void store(TestHost& t, json ops) { ok(t.call("db_batch", args({{"ops", std::move(ops)}}))); }

// Calls make_copy directly, so the caller gets the entry with its path and time. A shop must be
// open and records stored beforehand, since both the shop and the result are dereferenced at once.
BackupEntry copy_now(TestHost& t, const std::string& kind = "manual") {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // distinct stamps
    std::lock_guard lock(t.host.open.mutex);
    return *make_copy(*t.host.open.shop, kind);
}

std::vector<std::string> damaged_names(TestHost& t) {
    std::vector<std::string> out;
    for (const auto& n : names_in(t.host.data_folder() / "shops"))
        if (n.find(".damaged-") != std::string::npos) out.push_back(n);
    return out;
}

// Reads the given file rather than asking the host, so it also works while no shop is open. Rows
// come back as "key=value", for example "s1=v1".
std::vector<std::string> sales(const fs::path& file) {
    return rows_of(file, "SELECT key || '=' || value FROM records WHERE coll = 'sales' ORDER BY key");
}

// A shop with one sale, closed again so that its file has no side files.
void make_closed_shop(TestHost& t) {
    // ASSERT_TRUE returns from this helper alone, not from the test that called it, and it needs a
    // void function.
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    store(t, json::array({put("sales", "s1", "{\"n\":1}", "2024-05-01")}));
    close_shop(t);
}

}  // namespace

TEST(StoreOpen, FirstOpenCreatesABoundFileWithTheSchema) {
    TestHost t;
    EXPECT_TRUE(ok(open_shop(t)).is_null());
    const fs::path file = shop_path(t);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(scalar(file, "PRAGMA application_id"), "1178944834");
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), "1");
    // WAL mode is recorded in the file itself, so a separate connection reports it too.
    EXPECT_EQ(scalar(file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(rows_of(file, "SELECT key, value FROM info"), std::vector<std::string>{"business|" + kShop});
    EXPECT_EQ(scalar(file, "SELECT sql FROM sqlite_master WHERE name = 'records_date'"),
              "CREATE INDEX records_date ON records (coll, date) WHERE date IS NOT NULL");
    // An index of origin "pk" backs the primary key of `records`. A key that was just an INTEGER
    // PRIMARY KEY would have none.
    EXPECT_EQ(scalar(file, "SELECT COUNT(*) FROM pragma_index_list('records') WHERE origin = 'pk'"), "1");
    // A file never filled by the interface gets no copy.
    EXPECT_TRUE(names_in(t.host.data_folder() / "backups" / kShop).empty());
    {
        std::lock_guard lock(t.host.open.mutex);
        ASSERT_TRUE(t.host.open.shop);
        EXPECT_EQ(t.host.open.shop->business, kShop);
        EXPECT_TRUE(t.host.open.shop->copy_due);
        // SQLite returns 0 for a writable database, 1 for a read-only one and -1 when the name is
        // unknown, so 0 also proves that "main" exists.
        EXPECT_EQ(sqlite3_db_readonly(t.host.open.shop->database.get(), "main"), 0);
    }
}

TEST(StoreOpen, ShopIdIsThirtySixHexDigitsOrDashes) {
    const std::string good = "0b6f2a52-8c1e-4d7a-9f3b-5e2c7d1a4b90";
    // The ids are one character short, one too long, or of the right length with a wrong
    // character. The one ending in \xc3\xa9 has 34 + 2 = 36 bytes, so a check of the length alone
    // would let it through.
    for (const std::string& id : {good.substr(1), good + "a", "g" + good.substr(1), " " + good.substr(1),
                                  good.substr(0, 34) + "\xc3\xa9", std::string()}) {
        TestHost t;
        ASSERT_TRUE(ok(open_shop(t, kOtherShop)).is_null());
        EXPECT_EQ(error_of(open_shop(t, id)), "This shop id is not valid.") << id;
        // Even the shop that was open before is closed now.
        EXPECT_EQ(error_of(t.call("db_get", args({{"coll", "sales"}, {"key", "k"}}))), "No shop is open.");
        // The refused id has left no file, and the other shop has no side files because it was
        // closed properly.
        EXPECT_EQ(names_in(t.host.data_folder() / "shops"), std::vector<std::string>{kOtherShop + ".db"});
    }
    TestHost t;
    // The rule looks at single characters and the length, not at the layout of a UUID: 36 dashes
    // pass. Capital letters pass too and are kept in the file name.
    for (const std::string& id : {std::string(36, '-'), std::string("0B6F2A52-8C1E-4D7A-9F3B-5E2C7D1A4B90")}) {
        EXPECT_TRUE(ok(open_shop(t, id)).is_null()) << id;
        EXPECT_TRUE(fs::exists(shop_path(t, id)));
    }
}

TEST(StoreOpen, ReopeningKeepsRecordsAndRewritesTheHeaderFields) {
    TestHost t;
    make_closed_shop(t);
    {
        Database raw = raw_open(shop_path(t));
        // Header values that differ from the expected ones do not count as damage. Opening writes
        // them anew and keeps the records.
        raw_exec(raw.get(), "PRAGMA user_version = 2; PRAGMA application_id = 7;");
    }
    EXPECT_TRUE(ok(open_shop(t)).is_null());
    EXPECT_EQ(ok(t.call("db_get", args({{"coll", "sales"}, {"key", "s1"}}))), "{\"n\":1}");
    EXPECT_EQ(scalar(shop_path(t), "PRAGMA user_version"), "1");
    EXPECT_EQ(scalar(shop_path(t), "PRAGMA application_id"), "1178944834");
    EXPECT_TRUE(damaged_names(t).empty());
}

TEST(StoreOpen, AnotherShopsFileIsRefusedAndLeftAlone) {
    TestHost t;
    make_closed_shop(t);
    {
        Database raw = raw_open(shop_path(t));
        // Changes the binding and nothing else, so the file is sound but belongs to a different
        // shop.
        raw_exec(raw.get(), "UPDATE info SET value = '" + kOtherShop + "' WHERE key = 'business'");
    }
    EXPECT_EQ(error_of(open_shop(t)), "This file belongs to another shop.");
    EXPECT_EQ(error_of(t.call("db_all", args({{"coll", "sales"}}))), "No shop is open.");
    EXPECT_TRUE(damaged_names(t).empty());
    // The refused opening must not bind the file to the requested shop. Setting it aside would be
    // wrong too, because the records in it are intact.
    EXPECT_EQ(rows_of(shop_path(t), "SELECT value FROM info"), std::vector<std::string>{kOtherShop});
    EXPECT_EQ(sales(shop_path(t)), std::vector<std::string>{"s1={\"n\":1}"});
}

TEST(StoreOpen, DamagedFileWithoutCopiesIsSetAsideForANewOne) {
    struct Damage {
        const char* what;
        void (*apply)(const fs::path&);
    };
    // The first 16 bytes of a SQLite file are its fixed signature, and the first case overwrites
    // exactly those. The last case matters because SQLite accepts a file of zero bytes as a new,
    // empty database: opening it without error does not show that a shop was lost.
    const Damage damages[] = {
        {"garbage header", [](const fs::path& f) {
             std::string bytes = read_bytes(f);
             bytes.replace(0, 16, "not a shop file!");
             write_bytes(f, bytes);
         }},
        {"all garbage", [](const fs::path& f) { write_bytes(f, std::string(9000, 'x')); }},
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"empty", [](const fs::path& f) { fs::resize_file(f, 0); }},
    };
    // The plain form of the name, without a number at the end, since nothing else in this folder
    // has the same stamp.
    const std::regex damaged_name(kShop + "\\.damaged-\\d{8}-\\d{6}\\.db");
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        TestHost t;
        ASSERT_TRUE(ok(open_shop(t)).is_null());
        json ops = json::array();  // enough pages that half the file loses some
        for (int i = 0; i < 300; ++i) ops.push_back(put("sales", "s" + std::to_string(i), std::string(200, 'v')));
        store(t, ops);
        close_shop(t);
        d.apply(shop_path(t));
        // Read after the damage and before the opening, so the check below proves that recovery
        // moves the file without altering it.
        const std::string damaged_bytes = read_bytes(shop_path(t));

        EXPECT_EQ(ok(open_shop(t)), kSetAside);
        // The file and any side files the health test opened beside it.
        auto aside = damaged_names(t);
        // The first name is taken to be the database itself: in name order it comes before the
        // same name with "-wal" or "-shm" added.
        ASSERT_GE(aside.size(), 1u);
        EXPECT_TRUE(std::regex_match(aside[0], damaged_name)) << aside[0];
        for (std::size_t i = 1; i < aside.size(); ++i)
            EXPECT_TRUE(aside[i] == aside[0] + "-wal" || aside[i] == aside[0] + "-shm") << aside[i];
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full.
        EXPECT_TRUE(read_bytes(t.host.data_folder() / "shops" / aside[0]) == damaged_bytes);
        EXPECT_EQ(ok(t.call("db_all", args({{"coll", "sales"}}))), json::array());
        EXPECT_EQ(rows_of(shop_path(t), "SELECT value FROM info"), std::vector<std::string>{kShop});
    }
}

TEST(StoreOpen, NewestSoundCopyTakesTheDamagedFilesPlace) {
    TestHost t;
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    // The records come in three steps: s1 is in both copies, s2 in the second alone, and s3 in
    // neither. Ending up with s1 and s2 therefore proves that the second copy was used.
    store(t, json::array({put("sales", "s1", "v1"), put("meta", "cursors", "{\"sales\":5}")}));
    copy_now(t);  // an older sound copy
    store(t, json::array({put("sales", "s2", "v2")}));
    const BackupEntry wanted = copy_now(t);
    store(t, json::array({put("sales", "s3", "v3")}));
    // Newer copies that must not be used: damaged, empty, not a shop file,
    // and a sound shop file of another shop.
    const fs::path folder = t.host.data_folder() / "backups" / kShop;
    write_bytes(folder / "manual_29990101-000000-001.db", std::string(5000, 'x'));
    write_bytes(folder / "manual_29990101-000000-002.db", "");
    {
        // Has the right table names and even the right binding, but was not made as a shop file.
        // Finding the tables is not enough to accept a copy.
        Database plain = raw_open(folder / "manual_29990101-000000-003.db");
        raw_exec(plain.get(), "CREATE TABLE records (coll, key, date, value); CREATE TABLE info (key, value);"
                              "INSERT INTO info VALUES ('business', '" + kShop + "');");
    }
    {
        // Starts from the copy that should win, so the binding changed below is the one thing that
        // rules it out.
        fs::copy_file(wanted.path, folder / "manual_29990101-000000-004.db");
        Database other = raw_open(folder / "manual_29990101-000000-004.db");
        raw_exec(other.get(), "UPDATE info SET value = '" + kOtherShop + "'");
    }
    const std::string wanted_bytes = read_bytes(wanted.path);
    close_shop(t);
    write_bytes(shop_path(t), std::string(8192, '\0'));

    EXPECT_EQ(ok(open_shop(t)), copy_notice(wanted.created_at));
    EXPECT_EQ(sales(shop_path(t)), (std::vector<std::string>{"s1=v1", "s2=v2"}));
    // The chosen copy does contain this record, as it was stored before the copy was made.
    // Recovery removes it from the shop file while the sales stay, and the copy itself is not
    // touched.
    EXPECT_TRUE(ok(t.call("db_get", args({{"coll", "meta"}, {"key", "cursors"}}))).is_null());
    EXPECT_TRUE(read_bytes(wanted.path) == wanted_bytes);  // the copy stays as it was
    EXPECT_EQ(damaged_names(t).size(), 1u);
}

TEST(StoreOpen, StaleLogIsSetAsideWithTheDamagedFile) {
    TestHost t;
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    store(t, json::array({put("sales", "s1", "v1")}));
    copy_now(t);
    close_shop(t);
    // A log with later writes, left beside a file whose own pages are lost.
    std::string log;
    {
        Database raw = raw_open(shop_path(t));
        // Without automatic checkpoints the new rows stay in the log instead of moving into the
        // main file.
        raw_exec(raw.get(), "PRAGMA wal_autocheckpoint = 0;");
        for (int i = 0; i < 50; ++i)
            raw_exec(raw.get(), "INSERT INTO records VALUES ('sales', 'late" + std::to_string(i) +
                                    "', NULL, '" + std::string(300, 'w') + "')");
        // Has to be read while the connection is open, because closing it would empty the log into
        // the file and delete it. The saved bytes are put back further down.
        log = read_bytes(shop_path(t).string() + "-wal");
    }
    ASSERT_GT(log.size(), 4096u);
    // The signature line is 16 bytes long and differs from the real one in its version digit. With
    // 4080 more bytes the file is 4096 long.
    write_bytes(shop_path(t), "SQLite format 2\n" + std::string(4080, 'x'));
    write_bytes(shop_path(t).string() + "-wal", log);

    ASSERT_TRUE(ok(open_shop(t)).is_string());
    auto aside = damaged_names(t);
    ASSERT_GE(aside.size(), 2u);
    // The log keeps the name of the set-aside database plus "-wal", so the two still belong
    // together. Left under the old name, it would lie beside the replacement file.
    EXPECT_TRUE(read_bytes(t.host.data_folder() / "shops" / (aside[0] + "-wal")) == log);
    // The replacement holds exactly the copy: no page of the old log got in.
    EXPECT_EQ(sales(shop_path(t)), std::vector<std::string>{"s1=v1"});
    EXPECT_EQ(scalar(shop_path(t), "PRAGMA quick_check"), "ok");
}

TEST(StoreOpen, LogThatCannotBeMovedStopsTheRecovery) {
    TestHost t;
    make_closed_shop(t);
    const fs::path file = shop_path(t);
    const fs::path wal = file.string() + "-wal";
    write_bytes(file, std::string(8192, 'x'));
    write_bytes(wal, std::string(100, 'w'));
    // A pinned file cannot be renamed. The log is moved before the database, so this failure stops
    // recovery while both are still in place. Going on would put a new file next to the old log.
    Immutable stuck(wal);
    if (!stuck.set()) GTEST_SKIP() << "the file system cannot pin a file here";

    EXPECT_EQ(error_of(open_shop(t)), "Operation not permitted (os error 1)");
    EXPECT_EQ(read_bytes(file), std::string(8192, 'x'));
    EXPECT_TRUE(damaged_names(t).empty());
    EXPECT_EQ(error_of(t.call("db_get", args({{"coll", "sales"}, {"key", "s1"}}))), "No shop is open.");
}

TEST(StoreOpen, LogIsMovedBackWhenTheFileCannotBeMoved) {
    TestHost t;
    make_closed_shop(t);
    const fs::path file = shop_path(t);
    const fs::path wal = file.string() + "-wal";
    write_bytes(file, std::string(8192, 'x'));
    write_bytes(wal, "the log");
    // Here the log has already been moved when the database refuses to move. It has to go back, or
    // the file would be parted from the writes that are found just in its log.
    Immutable stuck(file);
    if (!stuck.set()) GTEST_SKIP() << "the file system cannot pin a file here";

    EXPECT_EQ(error_of(open_shop(t)), "Operation not permitted (os error 1)");
    EXPECT_EQ(read_bytes(wal), "the log");
    EXPECT_TRUE(damaged_names(t).empty());
}

// The "-shm" file is an index that SQLite can rebuild from the log and holds no records of its
// own, so failing to move it is tolerated.
TEST(StoreOpen, SharedMemoryFileThatCannotBeMovedDoesNotStopTheRecovery) {
    TestHost t;
    make_closed_shop(t);
    const fs::path file = shop_path(t);
    const fs::path shm = file.string() + "-shm";
    write_bytes(file, std::string(8192, 'x'));
    write_bytes(shm, "");
    const fs::path pin = t.dir.path() / "pin";
    write_bytes(pin, "");
    // A mount point cannot be renamed.
    if (mount(pin.c_str(), shm.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a file here";
    // Detaches the mount even when a check ends the test early. It is declared after `t`, so it is
    // destroyed first, before the temporary folder is cleared away.
    struct Unmount {
        fs::path p;
        ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{shm};

    EXPECT_EQ(ok(open_shop(t)), kSetAside);
    EXPECT_EQ(damaged_names(t).size(), 1u);
    store(t, json::array({put("sales", "s9", "v9")}));
    EXPECT_EQ(ok(t.call("db_all", args({{"coll", "sales"}}))), json::array({"v9"}));
    // Closed explicitly because `unmount` is destroyed before `t`, and the shop should have let go
    // of the mounted file by then.
    close_shop(t);
}

TEST(StoreOpen, DamagedFileNeverReplacesOneWithTheSameStamp) {
    TestHost t;
    make_closed_shop(t);
    // Earlier damaged files for this second and the next few.
    const std::time_t now = std::time(nullptr);
    std::vector<fs::path> earlier;
    for (int s = 0; s < 4; ++s) {
        const std::time_t at = now + s;
        std::tm local{};
        localtime_r(&at, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        earlier.push_back(t.host.data_folder() / "shops" / (kShop + ".damaged-" + stamp + ".db"));
        write_bytes(earlier.back(), "earlier " + std::to_string(s));
    }
    write_bytes(shop_path(t), std::string(8192, 'y'));

    EXPECT_EQ(ok(open_shop(t)), kSetAside);
    for (std::size_t s = 0; s < earlier.size(); ++s) EXPECT_EQ(read_bytes(earlier[s]), "earlier " + std::to_string(s));
    auto aside = damaged_names(t);
    // The four earlier files and the new one, with no side files.
    ASSERT_EQ(aside.size(), 5u);
    int found = 0;
    for (const auto& n : aside)
        if (read_bytes(t.host.data_folder() / "shops" / n) == std::string(8192, 'y')) {
            ++found;
            // When the plain name is taken, "-2" goes in front of ".db". The file is found by its
            // content, since its stamp may be any of the four.
            EXPECT_TRUE(std::regex_match(n, std::regex(kShop + "\\.damaged-\\d{8}-\\d{6}-2\\.db"))) << n;
        }
    EXPECT_EQ(found, 1);
}

TEST(StoreOpen, FilesThatCannotBeReadAreNotDamage) {
    TestHost t;
    // Not a file at all.
    fs::create_directories(shop_path(t));
    // SQLite's own message is passed on, and the directory stays where it is, because failing to
    // open something says nothing about damage.
    EXPECT_EQ(error_of(open_shop(t)), "unable to open database file");
    EXPECT_TRUE(fs::is_directory(shop_path(t)));
    EXPECT_TRUE(damaged_names(t).empty());
    fs::remove(shop_path(t));

    // Locked by another connection: the health test fails with the lock's
    // message instead of calling the file damaged.
    make_closed_shop(t);
    {
        Database holder = raw_open(shop_path(t));
        // Leaving WAL mode is necessary: there an exclusive transaction still lets others read,
        // while in DELETE mode it keeps readers out as well.
        raw_exec(holder.get(), "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE;");
        try {
            // With 0 as the waiting time the lock is reported at once. Calling the function
            // directly separates the health test from the rest of the opening.
            shop_file_damaged(shop_path(t), 0);
            ADD_FAILURE() << "a locked file was judged";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "database is locked");
        }
        // With the busy timeout, the opening waits for a short lock to go.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            raw_exec(holder.get(), "COMMIT");
        });
        // The null value shows that the opening waited out the 300 ms lock and found the file
        // healthy; a notice would be a string.
        EXPECT_TRUE(ok(open_shop(t)).is_null());
        // The thread uses `holder`, so it has to finish before this scope closes the connection.
        release.join();
    }
    EXPECT_TRUE(damaged_names(t).empty());
    EXPECT_EQ(ok(t.call("db_get", args({{"coll", "sales"}, {"key", "s1"}}))), "{\"n\":1}");
}
