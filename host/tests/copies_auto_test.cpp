// The day's automatic copy: at opening and from the hourly copy thread.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "backup/auto_copy.h"
#include "backup/copies.h"
#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

Answer open_shop(TestHost& t) { return t.call("db_open", args({{"business", kShop}})); }

std::vector<std::string> copies_of(TestHost& t, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const auto& n : names_in(t.host.data_folder() / "backups" / kShop))
        if (n.starts_with(prefix)) out.push_back(n);
    return out;
}

void set_up_shop(TestHost& t) {
    ok(t.call("db_batch", args({{"ops", json::array({put("meta", "profile", "{\"name\":\"Shop\"}")})}})));
}

}  // namespace

TEST(CopiesAuto, OpeningMakesOneDailyCopyADayOnceTheShopIsSetUp) {
    TestHost t;
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    ok(t.call("db_batch", args({{"ops", json::array({put("sales", "s", "S")})}})));
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    EXPECT_TRUE(copies_of(t).empty());  // no meta record yet

    set_up_shop(t);
    {
        std::lock_guard lock(t.host.open.mutex);
        make_copy(*t.host.open.shop, "manual");  // other kinds do not count
    }
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    const auto daily = copies_of(t, "daily_");
    ASSERT_EQ(daily.size(), 1u);
    std::tm today{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &today);
    char prefix[32];
    std::strftime(prefix, sizeof prefix, "daily_%Y%m%d-", &today);
    EXPECT_TRUE(daily[0].starts_with(prefix)) << daily[0];
    EXPECT_EQ(copies_of(t).size(), 2u);
}

TEST(CopiesAuto, ANewLocalDayGetsItsOwnCopy) {
    TestHost t;
    // Fourteen hours ahead of UTC and eleven behind: never the same date, so
    // the second zone's clock reads as the next run after midnight would.
    {
        ZoneGuard ahead("Pacific/Kiritimati");
        ASSERT_TRUE(ok(open_shop(t)).is_null());
        set_up_shop(t);
        ASSERT_TRUE(ok(open_shop(t)).is_null());
    }
    ASSERT_EQ(copies_of(t, "daily_").size(), 1u);
    {
        ZoneGuard behind("Pacific/Pago_Pago");
        std::lock_guard lock(t.host.open.mutex);
        daily_copy(*t.host.open.shop);
        daily_copy(*t.host.open.shop);
    }
    const auto daily = copies_of(t, "daily_");
    ASSERT_EQ(daily.size(), 2u);
    EXPECT_NE(daily[0].substr(0, 14), daily[1].substr(0, 14));
}

TEST(CopiesAuto, AFailingDailyCopyDoesNotStopTheOpening) {
    TestHost t;
    ASSERT_TRUE(ok(open_shop(t)).is_null());
    set_up_shop(t);
    const fs::path folder = t.host.data_folder() / "backups" / kShop;
    fs::create_directories(folder.parent_path());
    write_bytes(folder, "a file where the folder belongs");
    ASSERT_TRUE(fs::is_regular_file(folder));
    EXPECT_TRUE(ok(open_shop(t)).is_null());
    EXPECT_EQ(ok(t.call("db_get", args({{"coll", "meta"}, {"key", "profile"}}))), "{\"name\":\"Shop\"}");
    std::lock_guard lock(t.host.open.mutex);
    EXPECT_THROW(daily_copy(*t.host.open.shop), std::exception);
}

TEST(CopiesAutoDeathTest, CopyThreadMakesTheDayCopyOfTheOpenShopOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestHost t;
            start_copy_thread(t.host.open, std::chrono::milliseconds(20));
            // No shop open: passes come and go without touching anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (fs::exists(t.host.data_folder() / "backups")) std::_Exit(2);
            // A shop opened before it was set up has no copy until a pass.
            if (!ok(open_shop(t)).is_null()) std::_Exit(3);
            set_up_shop(t);
            int code = 4;
            for (int i = 0; i < 1000 && code; ++i) {  // up to 10 s on a busy machine
                if (copies_of(t, "daily_").size() == 1) code = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (copies_of(t, "daily_").size() != 1) code = 5;  // one a day, however many passes
            {
                std::lock_guard lock(t.host.open.mutex);
                t.host.open.shop.reset();
            }
            // The thread outlives this scope: leave without destroying what it uses.
            fs::remove_all(t.dir.path());
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Keeps the copy thread copying, then ends the process the program's way.
[[noreturn]] void copy_until_the_end(const fs::path& data) {
    // Kept to the end, as the program keeps its host.
    auto* t = new TestHost;
    Host& host = *new Host(t->config, data, t->dialogs, t->links, *t->spool);
    Call open{"db_open", args({{"business", kShop}}), false};
    Call set_up{"db_batch", args({{"ops", json::array({put("meta", "profile", "{}")})}}), false};
    if (!run_command(host, open).ok || !run_command(host, set_up).ok) std::_Exit(2);
    start_copy_thread(host.open, std::chrono::milliseconds(1));
    const fs::path copies = data / "backups" / kShop;
    int made = 0;
    for (int i = 0; i < 2000 && made < 20; ++i) {  // up to 20 s on a busy machine
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(copies, ec))
            if (entry.path().filename().string().starts_with("daily_")) {
                fs::remove(entry.path(), ec);
                ++made;
            }
    }
    if (made < 20) std::_Exit(3);
    end_process(0);
}

}  // namespace

// The process ends the way the program's does while the copy thread works:
// passes every millisecond, the day's copy taken away again and again so that
// each pass copies. It ends with 0 and says nothing, and what it leaves is
// whole: the shop file and every listed copy are sound.
TEST(CopiesAutoDeathTest, EndingTheProcessMidCopyLeavesOnlySoundFiles) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const fs::path data = dir.path() / "com.tillvane.desktop";
    EXPECT_EXIT(copy_until_the_end(data), ::testing::ExitedWithCode(0), "^$");
    EXPECT_TRUE(file_is_sound(data / "shops" / (kShop + ".db")));
    const auto left = list_copies(data, kShop);
    for (const BackupEntry& copy : left) EXPECT_TRUE(file_is_sound(copy.path)) << copy.name;
}
