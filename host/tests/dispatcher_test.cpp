/*
 * Follows a call from the page's message text to its answer: the message is read, the window's
 * permission is checked, the name is looked up, the arguments are read, and the reply comes back
 * through a callback. Replies may arrive on another thread, so the tests wait on promises that the
 * callbacks fill. The Bridge tests cover reading and permission, while the Dispatcher tests cover
 * names, arguments and running calls side by side. No test shares a host with another, so a shop
 * opened in one cannot affect the next. The last test sends raw text lines to the separate command
 * driver.
 */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands.h"
#include "dispatcher.h"
#include "platform/bridge.h"
#include "test_host.h"

using namespace tillvane;
using tillvane::testing::TestHost;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The callback fills a promise and get() blocks on its future, which turns the callback style of
// handle_call into a plain return value. The callback holds `p` by reference, so this function has
// to stay in scope until the answer is there. A call that got no answer would hang here rather
// than fail. `window` defaults to the one window the capability names.
Answer through_bridge(TestHost& t, const std::string& name, Json args = Json::object(), bool bytes = false,
                      const std::string& window = "main") {
    Call call{name, std::move(args), bytes};
    std::promise<Answer> p;
    auto f = p.get_future();
    handle_call(t.host, window, std::move(call), [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
}

}  // namespace

TEST(Dispatcher, KnowsExactlyTheTwentyCommands) {
    const std::set<std::string_view> expected{
        "db_open",    "db_get",       "db_all",         "db_range",  "db_batch",        "db_forget",
        "db_backups", "db_backup",    "db_backup_export", "db_backup_check", "db_restore", "save_file",
        "open_url",   "set_date_format", "printers",    "print_raw", "update_check", "update_install",
        "token_get",  "token_set"};
    const auto names = command_names();
    // Comparing sets hides a name that is listed twice, so the next check compares the sizes as
    // well.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size()) << "a name is listed twice";
    for (std::string_view n : expected) EXPECT_TRUE(is_command(n)) << n;
    // Near misses: other case, a trailing space, a bare prefix and a longer name. A lookup that
    // trims, folds case or matches prefixes would accept one of them.
    for (const char* n : {"DB_OPEN", "db_open ", "db_Get", "db", "db_backup_exports", "", "update", "token"})
        EXPECT_FALSE(is_command(n)) << n;
}

// The name comes back in the message exactly as it was sent. "db_open " keeps its trailing space,
// so its message has two spaces before "not found".
TEST(Dispatcher, UnknownNamesAreRejectedAsSent) {
    TestHost t;
    for (const char* n : {"DB_OPEN", "db_open ", "nope", "x"}) {
        Answer a = through_bridge(t, n);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, std::string("Command ") + n + " not found");
    }
}

// A false return tells the caller that the callback will not run, so the caller has to produce the
// answer itself. If a reply were sent as well, one call could be answered twice.
TEST(Dispatcher, DispatchReturnsFalseForUnknownAndNeverReplies) {
    TestHost t;
    bool replied = false;
    EXPECT_FALSE(dispatch_command(t.host, Call{"db_opem", Json::object(), false}, [&](Answer) { replied = true; }));
    EXPECT_FALSE(replied);
}

// One call and the complete error text it must give. `bytes` marks a call whose payload was raw
// bytes instead of JSON, so there are no keys to look up in it.
struct ArgCase {
    const char* command;
    Json args;
    bool bytes;
    const char* expected;
};

TEST(Dispatcher, ArgumentFailuresNameKeyCommandAndReason) {
    // nlohmann/json takes a brace list of pairs that start with a string as an object, so
    // {{"coll", "products"}} means {"coll":"products"}. Json::array is written out where a list is
    // meant. A fault inside a batch is still reported under the argument `ops`: [{"key":"k"}]
    // gives "missing field `coll`" for `ops`, without the position of the faulty entry.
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
    // One host serves all the cases because they are meant to stop while arguments are read,
    // before a command body could leave state behind for the next case.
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
    // The body may still fail for a shop called "x", so the test looks just for the absence of the
    // argument error and accepts other outcomes.
    EXPECT_EQ(b.error.find("invalid args"), std::string::npos) << b.error;
}

// The result of `printers` depends on the machine, so the checks look for the argument error
// alone. A bytes payload fails db_open in the table above, but here no key is ever looked up, so
// it does no harm.
TEST(Dispatcher, CommandsWithoutArgumentsIgnoreThemAndExtraKeysAreIgnored) {
    TestHost t;
    Answer a = through_bridge(t, "printers", {{"whatever", 1}});
    EXPECT_EQ(a.error.find("invalid args"), std::string::npos) << a.error;
    Answer b = through_bridge(t, "printers", Json::object(), true);
    EXPECT_EQ(b.error.find("invalid args"), std::string::npos) << b.error;
}

// The permission check comes before the name lookup, and the two refusals have different texts.
// "not allowed by ACL" means the window lacks the grant; "not found" means the grant was there but
// no such command exists.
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
    // With nothing between the colon and the bar there is no plugin name, and that must not match
    // a granted set.
    EXPECT_FALSE(acl_allows(c.capability, "main", "plugin:|x"));
}

// Each save dialog waits until all of them are open at once: calls run one
// by one would never get there, and the first would give up.
TEST(Dispatcher, CallsRunAtTheSameTime) {
    // Stands in for the real dialogs and holds callers back until `needed` of them are inside.
    // `open` is counted under the mutex. With 4 needed, the first three callers sleep, and the
    // fourth raises `open` to 4, wakes the others and passes without sleeping.
    struct Gate : Dialogs {
        std::mutex mutex;
        std::condition_variable all_open;
        int open = 0;
        int needed = 0;
        std::optional<std::string> save_file(const std::string&, const std::vector<FileFilter>&) override {
            std::unique_lock lock(mutex);
            ++open;
            all_open.notify_all();
            // The predicate is tested before sleeping and after each wake-up, so neither an early
            // notify nor a spurious one matters. The time limit turns a dispatcher that runs calls
            // in sequence into a failed answer instead of an endless wait.
            if (!all_open.wait_for(lock, std::chrono::seconds(60), [this] { return open >= needed; }))
                throw std::runtime_error("the calls ran one after another");
            return std::nullopt;
        }
        std::optional<std::string> open_file(const std::vector<FileFilter>&) override { return std::nullopt; }
    } gate;
    // Must be set before the first dispatch: with the initial 0 each caller would pass the gate at
    // once and the test would prove nothing.
    gate.needed = 4;
    TestHost t;
    // A second host built from the parts of `t`, with just the dialogs replaced by the gate.
    Host host(t.config, t.host.data_folder(), gate, t.links, *t.spool);
    // Sized once and not grown afterwards, because the callbacks hold references to the elements.
    std::vector<std::promise<Answer>> answers(gate.needed);
    for (auto& p : answers)
        ASSERT_TRUE(dispatch_command(host, Call{"save_file", {{"name", "x.pdf"}, {"base64", ""}}, false},
                                     [&p](Answer a) { p.set_value(std::move(a)); }));
    for (auto& p : answers) {
        Answer a = p.get_future().get();
        EXPECT_TRUE(a.ok) << a.error;
        // A dialog that returns no path is an ordinary outcome: the command succeeds with the
        // value false.
        EXPECT_EQ(a.value, false);  // cancelled
    }
}

// A promise detects both mistakes: a second set_value throws, and a missing one leaves get()
// waiting. The calls fail at argument reading, so the test loads the dispatcher without needing a
// shop.
TEST(Dispatcher, ManyCallsAreEachAnsweredOnce) {
    TestHost t;
    constexpr int kCalls = 200;
    std::vector<std::promise<Answer>> answers(kCalls);
    // `i` is captured by value because the loop moves on while earlier calls are still running.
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
    // Each text breaks one condition: no key, a key that differs in its last digit, a key or
    // command that is not a string, no command, an array instead of an object, and text that does
    // not parse.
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

// Through the command driver, which reads each line as the bridge reads the
// page's message: a write whose member is given twice is refused, not taken
// as the last one; members of other names may repeat like any they ignore.
TEST(Dispatcher, AWriteMemberGivenTwiceRefusesTheBatch) {
    tillvane::testing::TempDir dir;
    const std::string shop = "0b6f2a52-8c1e-4d7a-9f3b-5e2c7d1a4b90";
    // A parsed Json object holds a name just once, so repeated members have to be sent as raw
    // text. The first db_all shows that the four refused batches stored nothing, and the second
    // shows that repeating the unknown member `x` did not stop its batch.
    const std::string lines[] = {
        R"({"cmd":"db_open","args":{"business":")" + shop + R"("}})",
        R"({"cmd":"db_batch","args":{"ops":[{"coll":"sales","key":"a","value":"1","coll":"held"}]}})",
        R"({"cmd":"db_batch","args":{"ops":[{"coll":"sales","key":"a","key":"b","value":"1"}]}})",
        R"({"cmd":"db_batch","args":{"ops":[{"coll":"sales","key":"a","value":"1","value":null}]}})",
        R"({"cmd":"db_batch","args":{"ops":[{"coll":"sales","key":"a","date":"2026-01-01","value":"1","date":null}]}})",
        R"({"cmd":"db_all","args":{"coll":"sales"}})",
        R"({"cmd":"db_batch","args":{"ops":[{"coll":"sales","key":"c","x":1,"value":"2","x":2}]}})",
        R"({"cmd":"db_all","args":{"coll":"sales"}})",
    };
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    const fs::path in = dir.path() / "in";
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before the driver reads it.
    std::ofstream(in) << input;
    // XDG_DATA_HOME moves the driver's data into the temporary folder. The macro expands to a
    // string literal, which the compiler joins to its neighbours.
    const std::string command = "XDG_DATA_HOME='" + dir.path().string() + "' '" TILLVANE_COMMANDS_BIN "' < '" +
                                in.string() + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<std::string> answers;
    char line[4096];
    while (fgets(line, sizeof line, out)) answers.emplace_back(line);
    // pclose waits for the driver to end and gives its exit status. Refused commands are answers
    // like others, so the status stays 0.
    EXPECT_EQ(pclose(out), 0);
    // Builds a complete output line including the line break, because fgets keeps it.
    const auto refused = [](const char* field) {
        return std::string(R"({"error":"invalid args `ops` for command `db_batch`: duplicate field `)") + field +
               "`\"}\n";
    };
    EXPECT_EQ(answers, (std::vector<std::string>{"{\"ok\":null}\n", refused("coll"), refused("key"), refused("value"),
                                                 refused("date"), "{\"ok\":[]}\n", "{\"ok\":null}\n",
                                                 "{\"ok\":[\"2\"]}\n"}));
}
