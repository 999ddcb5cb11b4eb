// The application data folder is always absolute: with nothing in the
// environment or the password database that names one, every command that
// needs it fails with the one reason, and nothing is written anywhere.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/data_folder.h"
#include "store/shop_file.h"
#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~Env() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(DataFolder, OnlyAbsoluteNamesAreTaken) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/x/data", "/h", "/x/data/com.tillvane.desktop"},
        {"/x/data", nullptr, "/x/data/com.tillvane.desktop"},
        {"data", "/h", "/h/.local/share/com.tillvane.desktop"},
        {"", "/h", "/h/.local/share/com.tillvane.desktop"},
        {nullptr, "/h", "/h/.local/share/com.tillvane.desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        Env xdg("XDG_DATA_HOME", c.xdg);
        Env home("HOME", c.home);
        const DataFolder d = app_data_folder("com.tillvane.desktop");
        EXPECT_EQ(d.path, c.folder);
        EXPECT_TRUE(d.failure.empty());
    }
    // A relative HOME is passed over for the user's entry, which is used only
    // when it is absolute itself.
    Env xdg("XDG_DATA_HOME", "data");
    Env home("HOME", "home");
    const DataFolder d = app_data_folder("com.tillvane.desktop");
    EXPECT_TRUE(d.path.empty() || d.path.is_absolute()) << d.path;
    EXPECT_NE(d.path.empty(), d.failure.empty());
}

TEST(DataFolder, CommandsFailWithTheReasonWhenThereIsNone) {
    TestHost t;
    Host host(t.config, DataFolder::none(kNoDataFolder), t.dialogs, t.links, *t.spool);
    const json business = kShop;
    const std::pair<const char*, json> calls[] = {
        {"db_open", {{"business", business}}},   {"db_forget", {{"business", business}}},
        {"db_backups", {{"business", business}}}, {"db_backup_export", {{"path", "/x.db"}}},
        {"token_get", json::object()},             {"token_set", {{"token", "t"}}},
    };
    for (const auto& [name, a] : calls) {
        Call c{name, a, false};
        // db_backup_export names no shop: it finds none open before the folder.
        const std::string expected = std::string(name) == "db_backup_export" ? kNoShopOpen : kNoDataFolder;
        EXPECT_EQ(error_of(run_command(host, c)), expected) << name;
    }
}

// The command driver started as a user without a password entry, with an
// empty environment or one that names only relative folders.
TEST(DataFolder, WithNothingAbsoluteTheDriverWritesNothingAnywhere) {
    constexpr uid_t kStranger = 54321;
    if (::geteuid() != 0 || ::getpwuid(kStranger)) GTEST_SKIP() << "needs root and an unused user id";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const fs::path input = dir.path() / "in";
    write_bytes(input, R"({"cmd":"db_open","args":{"business":")" + kShop + R"("}})" "\n"
                       R"({"cmd":"token_set","args":{"token":"t"}})" "\n");
    ::chmod(input.c_str(), 0644);
    const fs::path cwd = dir.path() / "cwd";
    fs::create_directories(cwd);
    ::chmod(cwd.c_str(), 0777);
    for (const char* environment : {"", "HOME=home XDG_DATA_HOME=data"}) {
        SCOPED_TRACE(environment);
        const fs::path out = dir.path() / "out";
        const std::string command = "cd '" + cwd.string() + "' && setpriv --reuid=54321 --regid=54321 --clear-groups "
                                    "env -i " + environment + " '" TILLVANE_COMMANDS_BIN "' < '" + input.string() +
                                    "' > '" + out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string line = json{{"error", kNoDataFolder}}.dump() + "\n";
        EXPECT_EQ(read_bytes(out), line + line);
        EXPECT_TRUE(fs::is_empty(cwd));
    }
}
