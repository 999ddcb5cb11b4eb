#include <future>
#include <string>

#include <gtest/gtest.h>

#include "commands.h"
#include "dispatcher.h"
#include "platform/bridge.h"
#include "test_host.h"

using namespace tillvane;
using tillvane::testing::TestHost;
using Json = nlohmann::json;

namespace {

Answer through_bridge(TestHost& t, const std::string& name, Json args = Json::object(), bool bytes = false,
                      const std::string& window = "main") {
    Call call{name, std::move(args), bytes};
    std::promise<Answer> p;
    auto f = p.get_future();
    handle_call(t.host, window, std::move(call), [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
}

}  // namespace

TEST(Dispatcher, KnowsExactlyTheSeventeenCommands) {
    const char* names[] = {"db_open",    "db_get",     "db_all",    "db_range",        "db_batch",
                           "db_forget",  "db_backups", "db_backup", "db_backup_export", "db_backup_check",
                           "db_restore", "save_file",  "open_url",  "printers",        "print_raw",
                           "update_check", "update_install"};
    for (const char* n : names) EXPECT_TRUE(is_command(n)) << n;
    for (const char* n : {"DB_OPEN", "db_open ", "db_Get", "db", "db_backup_exports", "", "update"})
        EXPECT_FALSE(is_command(n)) << n;
}

TEST(Dispatcher, UnknownNamesAreRejectedAsSent) {
    TestHost t;
    for (const char* n : {"DB_OPEN", "db_open ", "nope", "x"}) {
        Answer a = through_bridge(t, n);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, std::string("Command ") + n + " not found");
    }
}

TEST(Dispatcher, DispatchReturnsFalseForUnknownAndNeverReplies) {
    TestHost t;
    bool replied = false;
    EXPECT_FALSE(dispatch_command(t.host, Call{"db_opem", Json::object(), false}, [&](Answer) { replied = true; }));
    EXPECT_FALSE(replied);
}

struct ArgCase {
    const char* command;
    Json args;
    bool bytes;
    const char* expected;
};

TEST(Dispatcher, ArgumentFailuresNameKeyCommandAndReason) {
    const ArgCase cases[] = {
        {"db_get", {{"coll", "products"}}, false,
         "invalid args `key` for command `db_get`: command db_get missing required key key"},
        {"db_get", Json::object(), false,
         "invalid args `coll` for command `db_get`: command db_get missing required key coll"},
        {"db_range", {{"coll", "sales"}, {"from", 5}, {"to", "2026-01-01"}}, false,
         "invalid args `from` for command `db_range`: invalid type: integer `5`, expected a string"},
        {"db_open", {{"business", nullptr}}, false,
         "invalid args `business` for command `db_open`: invalid type: null, expected a string"},
        {"db_open", {{"business", true}}, false,
         "invalid args `business` for command `db_open`: invalid type: boolean `true`, expected a string"},
        {"db_open", {{"business", 1.5}}, false,
         "invalid args `business` for command `db_open`: invalid type: floating point `1.5`, expected a string"},
        {"db_all", {{"coll", Json::array()}}, false,
         "invalid args `coll` for command `db_all`: invalid type: sequence, expected a string"},
        {"db_batch", {{"ops", "x"}}, false,
         "invalid args `ops` for command `db_batch`: invalid type: string \"x\", expected a sequence"},
        {"db_batch", {{"ops", Json::array({{{"key", "k"}}})}}, false,
         "invalid args `ops` for command `db_batch`: missing field `coll`"},
        {"db_batch", {{"ops", Json::array({{{"coll", "sales"}, {"key", "k"}, {"value", 3}}})}}, false,
         "invalid args `ops` for command `db_batch`: invalid type: integer `3`, expected a string"},
        {"db_batch", {{"ops", Json::array({7})}}, false,
         "invalid args `ops` for command `db_batch`: invalid type: integer `7`, expected struct Op"},
        {"save_file", {{"name", "a.pdf"}}, false,
         "invalid args `base64` for command `save_file`: command save_file missing required key base64"},
        {"db_open", Json::object(), true,
         "invalid args `business` for command `db_open`: command db_open expected a value for key business but "
         "the IPC call used a bytes payload"},
        {"db_backup_check", {{"path", nullptr}}, false,
         "invalid args `business` for command `db_backup_check`: command db_backup_check missing required key "
         "business"},
        {"print_raw", {{"printer", "P"}, {"title", {{"a", 1}}}}, false,
         "invalid args `title` for command `print_raw`: invalid type: map, expected a string"},
    };
    TestHost t;
    for (const ArgCase& c : cases) {
        Answer a = through_bridge(t, c.command, c.args, c.bytes);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.error, c.expected);
    }
}

TEST(Dispatcher, NullablePathIsAcceptedAndArgumentsAreReadInTableOrder) {
    TestHost t;
    // Both keys missing: the first in table order is named.
    Answer a = through_bridge(t, "db_restore", Json::object());
    EXPECT_EQ(a.error, "invalid args `business` for command `db_restore`: command db_restore missing required key "
                       "business");
    // A null path passes argument reading and reaches the body.
    Answer b = through_bridge(t, "db_backup_check", {{"business", "x"}, {"path", nullptr}});
    EXPECT_EQ(b.error.find("invalid args"), std::string::npos) << b.error;
}

TEST(Dispatcher, CommandsWithoutArgumentsIgnoreThemAndExtraKeysAreIgnored) {
    TestHost t;
    Answer a = through_bridge(t, "printers", {{"whatever", 1}});
    EXPECT_EQ(a.error.find("invalid args"), std::string::npos) << a.error;
    Answer b = through_bridge(t, "printers", Json::object(), true);
    EXPECT_EQ(b.error.find("invalid args"), std::string::npos) << b.error;
}

TEST(Bridge, FrameworkSetsOutsideTheCapabilityAreRefused) {
    TestHost t;
    for (const char* n : {"plugin:dialog|open", "plugin:opener|open_url", "plugin:updater|check", "plugin:shell|open"})
        EXPECT_EQ(through_bridge(t, n).error, std::string("Command ") + n + " not allowed by ACL");
    // Granted core sets pass the check; this host offers none of their commands.
    EXPECT_EQ(through_bridge(t, "plugin:window|title").error, "Command plugin:window|title not found");
    // Another window holds no capability at all.
    EXPECT_EQ(through_bridge(t, "plugin:window|title", Json::object(), false, "other").error,
              "Command plugin:window|title not allowed by ACL");
}

TEST(Bridge, CapabilityIsTheCoreDefaultSetForMainOnly) {
    const AppConfig c = build_app_context();
    EXPECT_EQ(c.capability.identifier, "tillvane");
    EXPECT_EQ(c.capability.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(c.capability.permissions.size(), 9u);
    EXPECT_TRUE(acl_allows(c.capability, "main", "plugin:event|listen"));
    EXPECT_FALSE(acl_allows(c.capability, "main", "plugin:dialog|save"));
    EXPECT_FALSE(acl_allows(c.capability, "main", "plugin:|x"));
}

TEST(Dispatcher, ManyCallsRunConcurrentlyAndEachIsAnsweredOnce) {
    TestHost t;
    constexpr int kCalls = 200;
    std::vector<std::promise<Answer>> answers(kCalls);
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(dispatch_command(t.host, Call{"db_get", Json::object(), false},
                                     [&answers, i](Answer a) { answers[i].set_value(std::move(a)); }));
    for (auto& p : answers)
        EXPECT_EQ(p.get_future().get().error,
                  "invalid args `coll` for command `db_get`: command db_get missing required key coll");
}

TEST(Bridge, OnlyMessagesCarryingThisStartsKeyAreCalls) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    auto call = read_page_message(R"({"key":"0123456789abcdef0123456789abcdef","cmd":"db_get","args":{"coll":"x"}})", key);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "db_get");
    EXPECT_EQ(call->args, (nlohmann::json{{"coll", "x"}}));
    EXPECT_FALSE(call->bytes);
    auto bytes = read_page_message(R"({"key":"0123456789abcdef0123456789abcdef","cmd":"db_open","bytes":true})", key);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->bytes);
    for (const char* text : {
             R"({"cmd":"db_get","args":{}})",
             R"({"key":"0123456789abcdef0123456789abcdee","cmd":"db_get"})",
             R"({"key":1,"cmd":"db_get"})",
             R"({"key":"0123456789abcdef0123456789abcdef"})",
             R"({"key":"0123456789abcdef0123456789abcdef","cmd":5})",
             R"(["0123456789abcdef0123456789abcdef","db_get"])",
             "not Json",
         })
        EXPECT_FALSE(read_page_message(text, key)) << text;
    EXPECT_FALSE(read_page_message(R"({"key":"","cmd":"db_get"})", ""));
}
