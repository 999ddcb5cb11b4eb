// The backup commands through the command driver, with its scripted dialogs:
// a restore that keeps the writes still waiting on both sides.
#include <cstdio>

#include <gtest/gtest.h>

#include "backup/check.h"
#include "backup_test_support.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

struct Driver {
    TempDir dir;
    fs::path script = dir.path() / "dialogs.txt";

    // One driver process: each line of `calls` in, one answer per line out.
    std::vector<json> run(const std::vector<json>& calls) {
        const fs::path input = dir.path() / "input.jsonl";
        std::string text;
        for (const json& c : calls) text += c.dump() + "\n";
        write_bytes(input, text);
        const std::string command = "XDG_DATA_HOME='" + dir.path().string() + "' TILLVANE_DIALOG_SCRIPT='" +
                                    script.string() + "' '" TILLVANE_COMMANDS_BIN "' < '" + input.string() +
                                    "' 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        EXPECT_NE(out, nullptr);
        std::vector<json> answers;
        char line[65536];
        while (out && fgets(line, sizeof line, out)) answers.push_back(json::parse(line));
        if (out) {
            EXPECT_EQ(pclose(out), 0);
        }
        EXPECT_EQ(answers.size(), calls.size());
        answers.resize(calls.size());
        return answers;
    }
};

json cmd(const std::string& name, json args = json::object()) { return {{"cmd", name}, {"args", args}}; }
json batch(std::vector<json> ops) { return cmd("db_batch", {{"ops", ops}}); }
json outbox(const std::string& id, const std::string& state) {
    return put("outbox", id, json({{"id", id}, {"state", state}}).dump());
}

}  // namespace

TEST(BackupDriver, RestoreKeepsTheWritesWaitingOnBothSides) {
    Driver d;
    const json open = cmd("db_open", {{"business", kShop}});
    auto first = d.run({open,
                        batch({put("meta", "profile", "{}"), put("products", "p1", "{}"), outbox("e1", "waiting"),
                               outbox("e2", "waiting")}),
                        cmd("db_backup", {{"business", kShop}, {"kind", "manual"}})});
    ASSERT_TRUE(first[2].contains("ok")) << first[2];
    const std::string copy = first[2]["ok"]["path"];

    const fs::path saved = d.dir.path() / "saved.db";
    const fs::path stranger = d.dir.path() / "stranger.db";
    write_shop_file(stranger, kOtherShop);
    const fs::path broken = d.dir.path() / "broken.db";
    fs::copy_file(copy, broken);
    damage(broken);
    // Cancel the first save, then save; then pick the saved file to check.
    write_bytes(d.script, "\n" + saved.string() + "\n" + saved.string() + "\n");

    const json checks = json({{"business", kShop}, {"path", nullptr}});
    auto second = d.run({
        open,
        // Since the copy: e1 went up, e3 waits, p1 was deleted and uploaded,
        // p2 was made offline.
        batch({BackupShop::del("outbox", "e1"), outbox("e3", "waiting"), BackupShop::del("products", "p1"),
               put("products", "p2", R"({"pending":true})")}),
        cmd("db_backup_export", {{"path", copy}}),
        cmd("db_backup_export", {{"path", copy}}),
        cmd("db_backup_check", checks),
        cmd("db_restore", {{"business", kShop}, {"path", saved.string()}}),
        cmd("db_all", {{"coll", "outbox"}}),
        cmd("db_all", {{"coll", "products"}}),
        cmd("db_restore", {{"business", kShop}, {"path", broken.string()}}),
        cmd("db_restore", {{"business", kShop}, {"path", stranger.string()}}),
        cmd("db_backup_check", checks),  // no answer left in the script: cancelled
    });
    EXPECT_EQ(second[2], json({{"ok", false}}));
    EXPECT_EQ(second[3], json({{"ok", true}}));
    ASSERT_TRUE(second[4].contains("ok")) << second[4];
    EXPECT_EQ(second[4]["ok"]["path"], saved.string());
    EXPECT_EQ(second[4]["ok"]["products"], 1);
    EXPECT_EQ(second[4]["ok"]["waiting"], 2);
    EXPECT_EQ(second[5], json({{"ok", nullptr}}));

    // e1 is back as the very entry that was sent: its id lets the server
    // apply it once only.
    std::vector<std::string> sent = second[6]["ok"];
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{json({{"id", "e1"}, {"state", "waiting"}}).dump(),
                                              json({{"id", "e2"}, {"state", "waiting"}}).dump(),
                                              json({{"id", "e3"}, {"state", "waiting"}}).dump()}));
    std::vector<std::string> products = second[7]["ok"];
    std::sort(products.begin(), products.end());
    EXPECT_EQ(products, (std::vector<std::string>{R"({"pending":true})", "{}"}));

    EXPECT_EQ(second[8], json({{"error", kDamagedBackup}}));
    EXPECT_EQ(second[9], json({{"error", kOtherShopBackup}}));
    EXPECT_EQ(second[10], json({{"ok", nullptr}}));
}
