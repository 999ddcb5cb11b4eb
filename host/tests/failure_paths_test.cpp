// What the store and copy commands leave behind when a step fails midway.
// Faults come through SQLite's own hooks, or through the file calls below,
// which this test program puts in place of the C library's for one path at
// a time.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "backup/copies.h"
#include "backup_test_support.h"
#include "store/shop_file.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// One file call that fails with EIO for paths ending in `suffix`.
struct FileFault {
    std::mutex mutex;
    std::string call;
    std::string suffix;
    int hits = 0;

    bool applies(const char* name, const std::string& path) {
        std::lock_guard lock(mutex);
        if (call != name || suffix.empty() || !path.ends_with(suffix)) return false;
        ++hits;
        return true;
    }
};
FileFault fault;

class Failing {
public:
    Failing(const char* call, std::string suffix) {
        std::lock_guard lock(fault.mutex);
        fault.call = call;
        fault.suffix = std::move(suffix);
        fault.hits = 0;
    }
    ~Failing() {
        std::lock_guard lock(fault.mutex);
        fault.call.clear();
        fault.suffix.clear();
    }
    int hits() {
        std::lock_guard lock(fault.mutex);
        return fault.hits;
    }
};

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    static auto next = real<int (*)(const char*, const char*)>("rename");
    if (fault.applies("rename", from)) return errno = EIO, -1;
    return next(from, to);
}

int remove(const char* path) {
    static auto next = real<int (*)(const char*)>("remove");
    if (fault.applies("remove", path)) return errno = EIO, -1;
    return next(path);
}

int unlink(const char* path) {
    static auto next = real<int (*)(const char*)>("unlink");
    if (fault.applies("remove", path)) return errno = EIO, -1;
    return next(path);
}

int fsync(int fd) {
    static auto next = real<int (*)(int)>("fsync");
    if (fault.applies("fsync", fd_path(fd))) return errno = EIO, -1;
    return next(fd);
}

}  // extern "C"

namespace {

constexpr const char* kIoError = "Input/output error (os error 5)";

// Runs `body` on the open shop's own connection, under the Open lock.
template <typename Body>
void on_connection(TestHost& t, Body body) {
    std::lock_guard lock(t.host.open.mutex);
    body(t.host.open.shop->database.get());
}

int refuse_commit(void*) { return 1; }

int interrupt_all(void*) { return 1; }

bool copy_due(TestHost& t) {
    std::lock_guard lock(t.host.open.mutex);
    return t.host.open.shop->copy_due;
}

void clear_copy_due(TestHost& t) {
    std::lock_guard lock(t.host.open.mutex);
    t.host.open.shop->copy_due = false;
}

struct OpenedShop : TestHost {
    OpenedShop() {
        EXPECT_TRUE(ok(call("db_open", args({{"business", kShop}}))).is_null());
        ok(call("db_batch", args({{"ops", json::array({put("meta", "profile", "{}"), put("sales", "s", "S")})}})));
    }
    fs::path copies() { return host.data_folder() / "backups" / kShop; }
    json all(const char* coll) { return ok(call("db_all", args({{"coll", coll}}))); }
};

}  // namespace

TEST(FailurePaths, ACommitThatFailsLeavesNothingAndNoCopyDue) {
    OpenedShop t;
    clear_copy_due(t);
    on_connection(t, [](sqlite3* db) { sqlite3_commit_hook(db, refuse_commit, nullptr); });
    const json ops = json::array({put("outbox", "o1", "O"), put("held", "h1", "H"), put("sales", "s", "S2")});
    EXPECT_EQ(error_of(t.call("db_batch", args({{"ops", ops}}))), "constraint failed");
    on_connection(t, [](sqlite3* db) { sqlite3_commit_hook(db, nullptr, nullptr); });
    EXPECT_FALSE(copy_due(t));
    EXPECT_EQ(t.all("outbox"), json::array());
    EXPECT_EQ(t.all("held"), json::array());
    EXPECT_EQ(t.all("sales"), json::array({"S"}));
    // The connection is left outside any transaction, ready for the next.
    ok(t.call("db_batch", args({{"ops", json::array({put("outbox", "o1", "O")})}})));
    EXPECT_TRUE(copy_due(t));
}

TEST(FailurePaths, AReaderSeesAllOfARunningBatchOrNone) {
    OpenedShop t;
    constexpr int kPuts = 20000;
    json ops = json::array();
    for (int i = 0; i < kPuts; ++i) ops.push_back(put("movements", "m" + std::to_string(i), "{}", "2026-12-26"));
    Database reader = raw_open(t.host.data_folder() / "shops" / (kShop + ".db"), SQLITE_OPEN_READONLY);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        ok(t.call("db_batch", args({{"ops", ops}})));
        done = true;
    });
    std::set<std::string> seen;
    while (!done) seen.insert(raw_rows(reader.get(), "SELECT COUNT(*) FROM records WHERE coll = 'movements'")[0]);
    writer.join();
    seen.insert(raw_rows(reader.get(), "SELECT COUNT(*) FROM records WHERE coll = 'movements'")[0]);
    for (const std::string& count : seen) EXPECT_TRUE(count == "0" || count == std::to_string(kPuts)) << count;
    EXPECT_TRUE(seen.count(std::to_string(kPuts)));
}

// A copy cut off at either of its two steps: the shop still owes its copy,
// and no half copy stays behind, listed or not.
TEST(FailurePaths, ACopyThatFailsLeavesNoPartAndTheCopyStillDue) {
    struct Case {
        const char* step;
        const char* message;
    } cases[] = {{"VACUUM INTO", "interrupted"}, {"rename", kIoError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        OpenedShop t;
        ASSERT_TRUE(copy_due(t));
        const auto before = names_in(t.copies());
        {
            std::optional<Failing> failing;
            if (std::string(c.step) == "rename") failing.emplace("rename", ".part");
            on_connection(t, [&](sqlite3* db) {
                if (!failing) sqlite3_progress_handler(db, 1, interrupt_all, nullptr);
            });
            EXPECT_EQ(error_of(t.call("db_backup", args({{"business", kShop}, {"kind", "before-sync"}}))), c.message);
            if (failing) {
                EXPECT_EQ(failing->hits(), 1);
            }
            on_connection(t, [](sqlite3* db) { sqlite3_progress_handler(db, 0, nullptr, nullptr); });
        }
        EXPECT_TRUE(copy_due(t));
        EXPECT_EQ(names_in(t.copies()), before);
        // The next copy is made as if nothing had happened.
        EXPECT_TRUE(ok(t.call("db_backup", args({{"business", kShop}, {"kind", "before-sync"}}))).is_object());
        EXPECT_FALSE(copy_due(t));
    }
}

TEST(FailurePaths, ARestoreCutOffAtAttachOrCommitChangesNothing) {
    struct Case {
        const char* step;
        const char* message;
        bool copy_due_after;  // set once the copy was attached
    } cases[] = {{"ATTACH", "not authorized", false}, {"COMMIT", "constraint failed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        BackupShop s;
        s.write({put("meta", "profile", "{}"), put("products", "p", "{}")});
        const json copy = ok(s.call("db_backup", args({{"business", kShop}, {"kind", "manual"}})));
        s.write({put("products", "q", "{}"), put("meta", "cursors", "{}")});
        const auto before = s.records();
        s.clear_copy_due();
        {
            std::lock_guard lock(s.host.open.mutex);
            sqlite3* db = s.host.open.shop->database.get();
            if (std::string(c.step) == "ATTACH")
                sqlite3_set_authorizer(
                    db,
                    [](void*, int action, const char* file, const char*, const char*, const char*) -> int {
                        // The restore's ATTACH names its file by a parameter;
                        // the copy made before it names its own file.
                        return action == SQLITE_ATTACH && !file ? SQLITE_DENY : SQLITE_OK;
                    },
                    nullptr);
            else
                sqlite3_commit_hook(db, refuse_commit, nullptr);
        }
        EXPECT_EQ(error_of(s.call("db_restore", args({{"business", kShop}, {"path", copy["path"]}}))), c.message);
        {
            std::lock_guard lock(s.host.open.mutex);
            sqlite3* db = s.host.open.shop->database.get();
            sqlite3_set_authorizer(db, nullptr, nullptr);
            sqlite3_commit_hook(db, nullptr, nullptr);
            EXPECT_EQ(raw_rows(db, "SELECT COUNT(*) FROM pragma_database_list WHERE name = 'old'"),
                      std::vector<std::string>{"0"});
            EXPECT_EQ(raw_rows(db, "SELECT COUNT(*) FROM temp.sqlite_master"), std::vector<std::string>{"0"});
            EXPECT_TRUE(sqlite3_get_autocommit(db));
        }
        EXPECT_EQ(s.records(), before);
        {
            std::lock_guard lock(s.host.open.mutex);
            EXPECT_EQ(s.host.open.shop->copy_due, c.copy_due_after);
        }
        ok(s.call("db_restore", args({{"business", kShop}, {"path", copy["path"]}})));
        EXPECT_EQ(s.records(), (std::vector<std::string>{"meta|profile|{}", "products|p|{}"}));
    }
}

// The files go one after the other: those before the one that failed are
// gone, that one and the copies stay.
TEST(FailurePaths, ForgettingStopsAtASideFileThatCannotBeDeleted) {
    OpenedShop t;
    ok(t.call("db_backup", args({{"business", kShop}, {"kind", "manual"}})));
    const fs::path file = t.host.data_folder() / "shops" / (kShop + ".db");
    // A log as a connection that is still open elsewhere leaves it.
    ok(t.call("db_open", args({{"business", kOtherShop}})));
    write_bytes(file.string() + "-wal", "");
    {
        Failing failing("remove", kShop + ".db-wal");
        EXPECT_EQ(error_of(t.call("db_forget", args({{"business", kShop}}))), kIoError);
        EXPECT_GE(failing.hits(), 1);
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(file.string() + "-wal"));
    EXPECT_EQ(names_in(t.copies()).size(), 1u);
    // Forgetting again finishes the work.
    EXPECT_TRUE(ok(t.call("db_forget", args({{"business", kShop}}))).is_null());
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    EXPECT_FALSE(fs::exists(t.copies()));
}

// A damaged file is set aside before the copies are looked at, so when the
// copies cannot be listed or the sound one cannot be put in place, no shop
// is open, the damaged file is kept aside, and the next opening starts empty.
TEST(FailurePaths, ARecoveryCutOffLeavesTheDamagedFileAsideAndNoShopOpen) {
    struct Case {
        const char* what;
        std::function<std::optional<Failing>(OpenedShop&)> fault;
        const char* message;
    } cases[] = {
        {"copies that cannot be listed",
         [](OpenedShop& t) {
             fs::remove_all(t.copies());
             write_bytes(t.copies(), "a file where the folder belongs");
             return std::optional<Failing>();
         },
         "Not a directory (os error 20)"},
        {"a copy that cannot be put in place",
         [](OpenedShop&) { return std::optional<Failing>(std::in_place, "fsync", "/shops/" + kShop + ".db"); },
         kIoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedShop t;
        ok(t.call("db_backup", args({{"business", kShop}, {"kind", "manual"}})));
        ok(t.call("db_open", args({{"business", kOtherShop}})));
        const fs::path file = t.host.data_folder() / "shops" / (kShop + ".db");
        write_bytes(file, std::string(8192, 'x'));  // no database any more
        {
            std::optional<Failing> failing = c.fault(t);
            EXPECT_EQ(error_of(t.call("db_open", args({{"business", kShop}}))), c.message);
        }
        EXPECT_EQ(error_of(t.call("db_all", args({{"coll", "sales"}}))), kNoShopOpen);
        EXPECT_FALSE(fs::exists(file));
        int aside = 0;
        for (const std::string& name : names_in(file.parent_path()))
            if (name.starts_with(kShop + ".damaged-") && name.ends_with(".db")) {
                ++aside;
                EXPECT_EQ(read_bytes(file.parent_path() / name), std::string(8192, 'x'));
            }
        EXPECT_EQ(aside, 1);
        EXPECT_TRUE(ok(t.call("db_open", args({{"business", kShop}}))).is_null());
        EXPECT_EQ(t.all("sales"), json::array());
    }
}
