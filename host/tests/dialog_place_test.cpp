// Dialogs answer local paths only: a place with no path on this computer is
// refused by the dialog facility itself, with one message for every command
// that shows a dialog, and nothing is written anywhere for it.
#include <unistd.h>

#include <gtest/gtest.h>

#include "failure.h"
#include "platform/local_place.h"
#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane;
using namespace tillvane::testing;

TEST(LocalPlace, AddressesBecomePathsOnlyWhereThereIsOne) {
    struct Case {
        const char* chosen;
        const char* path;  // nullptr: refused
    } cases[] = {
        {"/tmp/bill 7.pdf", "/tmp/bill 7.pdf"},
        {"file:///tmp/with%20space%20%E2%82%B9.txt", "/tmp/with space ₹.txt"},
        {"file://localhost/tmp/x.db", "/tmp/x.db"},
        {"sftp://host/x.db", nullptr},
        {"smb://server/share/x.db", nullptr},
        {"x.db", nullptr},
        {"./x.db", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        if (c.path) {
            EXPECT_EQ(local_place(c.chosen), c.path);
        } else {
            try {
                local_place(c.chosen);
                ADD_FAILURE() << "taken for a local place";
            } catch (const Failure& f) {
                EXPECT_STREQ(f.what(), kNotOnThisComputer);
            }
        }
    }
}

// The command driver, run in a folder that holds one named like the remote
// place's scheme and host: taken as a path, the address would land there.
TEST(LocalPlace, EveryDialogCommandRefusesARemotePlace) {
    TempDir dir;
    const fs::path cwd = dir.path() / "cwd";
    fs::create_directories(cwd / "sftp:" / "host");
    const fs::path script = dir.path() / "dialogs.txt";
    write_bytes(script, "sftp://host/x.db\nsftp://host/y.db\nsftp://host/z.pdf\n");
    const std::string open = json{{"cmd", "db_open"}, {"args", {{"business", kShop}}}}.dump();
    const std::string copy = json{{"cmd", "db_backup"}, {"args", {{"business", kShop}, {"kind", "manual"}}}}.dump();
    const fs::path input = dir.path() / "in";
    write_bytes(input, open + "\n" + copy + "\n");
    const std::string prefix = "cd '" + cwd.string() + "' && XDG_DATA_HOME='" + (dir.path() / "data").string() +
                               "' TILLVANE_DIALOG_SCRIPT='" + script.string() + "' '" TILLVANE_COMMANDS_BIN "' < '";
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(std::system((prefix + input.string() + "' > '" + out.string() + "' 2>/dev/null").c_str()), 0);
    const std::string made = read_bytes(out);
    const json entry = json::parse(made.substr(made.find('\n') + 1))["ok"];
    ASSERT_TRUE(entry.is_object()) << made;

    std::string calls = open + "\n";
    for (const json& call : {
             json{{"cmd", "db_backup_export"}, {"args", {{"path", entry["path"]}}}},
             json{{"cmd", "db_backup_check"}, {"args", {{"business", kShop}, {"path", nullptr}}}},
             json{{"cmd", "save_file"}, {"args", {{"name", "z.pdf"}, {"base64", "aGk="}}}},
         })
        calls += call.dump() + "\n";
    write_bytes(input, calls);
    ASSERT_EQ(std::system((prefix + input.string() + "' > '" + out.string() + "' 2>/dev/null").c_str()), 0);
    const std::string refused = json{{"error", kNotOnThisComputer}}.dump() + "\n";
    EXPECT_EQ(read_bytes(out), "{\"ok\":null}\n" + refused + refused + refused);
    EXPECT_TRUE(fs::is_empty(cwd / "sftp:" / "host"));
}
