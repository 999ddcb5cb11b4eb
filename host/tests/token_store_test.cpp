// The token store through the command driver, each run on a session bus of
// its own: a real, unlocked gnome-keyring, and the two ways of having no
// Secret Service (no bus at all, a bus where nothing offers the service).
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane::testing;

namespace {

// What one script run left behind: the standard output of its processes as lines in the order they
// ran, and their whole standard error, which the tests search for notes and for leaked tokens.
struct Outcome {
    std::vector<std::string> lines;
    std::string err;
    std::vector<double> seconds;  // how long each driver process ran
};

const char* kFallbackNote = "No Secret Service is running";

// Each test gets its own home folder, and the paths below follow from the XDG_DATA_HOME that
// drive() exports, so `token_file` is where the driver process is expected to put its file. The
// fields are in order of use: each initialiser reads the one before it.
class TokenStore : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path data = home / "data" / "com.tillvane.desktop";
    fs::path token_file = data / "session-token";

    // Only the runtime folder is made here. The data folder stays absent, so a test that finds a
    // token file there knows the driver process made the folder as well, unless the test wrote it.
    void SetUp() override { fs::create_directories(home / "run"); }

    // Runs `launcher bash script`; the script sets up a fresh home, runs
    // `prelude`, then one driver process per group of command lines.
    Outcome drive(const std::string& launcher, const std::vector<std::vector<std::string>>& groups,
                  const std::string& prelude = "") {
        // With a umask of 000 nothing is masked off new files, so a mode of 0600 seen later can
        // only come from the host's own doing. The empty finish() is defined before the prelude,
        // so a prelude that starts daemons can redefine it to stop them.
        std::string body = "export HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                           "' XDG_RUNTIME_DIR='" + (home / "run").string() + "'\nunset DISPLAY\numask 000\n" +
                           "finish() { :; }\n" + prelude + "\n";
        int n = 0;
        for (const auto& group : groups) {
            const fs::path input = dir.path() / ("in" + std::to_string(n++));
            std::string text;
            for (const auto& line : group) text += line + "\n";
            write_bytes(input, text);
            // One time stamp is taken before each process and one more after the last. They come
            // after the prelude, so the time spent waiting for a daemon to start is not counted.
            body += "date +%s%N >> '" + (dir.path() / "times").string() + "'\n";
            body += "'" TILLVANE_COMMANDS_BIN "' < '" + input.string() + "'\n";
        }
        body += "date +%s%N >> '" + (dir.path() / "times").string() + "'\n";
        body += "finish\n";
        const fs::path script = dir.path() / "run.sh";
        write_bytes(script, body);
        const fs::path out = dir.path() / "out";
        const fs::path err = dir.path() / "err";
        // `timeout` ends a run that hangs after 60 seconds with a non-zero status. Otherwise the
        // status is that of finish, the script's last command, which is why its redefinitions end
        // in `|| true`: waiting for a killed daemon gives a non-zero status.
        const std::string command = "timeout 60 " + launcher + " bash '" + script.string() + "' > '" + out.string() +
                                    "' 2> '" + err.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << read_bytes(err);
        Outcome r;
        std::istringstream lines(read_bytes(out));
        for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
        r.err = read_bytes(err);
        std::istringstream times(read_bytes(dir.path() / "times"));
        std::vector<long long> at;
        for (long long t; times >> t;) at.push_back(t);
        // Two groups give three stamps and so two durations: stamps at 1.0 s, 3.5 s and 4.0 s
        // become 2.5 and 0.5.
        for (std::size_t i = 1; i < at.size(); ++i) r.seconds.push_back(double(at[i] - at[i - 1]) / 1e9);
        // The script appends to this file, so stamps left here would add false durations to the
        // next drive() of the same test.
        fs::remove(dir.path() / "times");
        return r;
    }

    // A private bus with a real keyring, unlocked with an empty password.
    Outcome with_keyring(const std::vector<std::vector<std::string>>& groups) {
        // The daemon runs in the background, so the loop asks the bus up to 100 times, 0.1 seconds
        // apart, whether the secrets name has an owner. Without it the first process could start
        // before the service and fall back to the file. The daemon's output is thrown away to keep
        // it out of `lines` and `err`.
        return drive("dbus-run-session --", groups,
                     "printf '\\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
                     "keyring=$!\n"
                     "finish() { kill $keyring; wait $keyring 2>/dev/null || true; }\n"
                     "for i in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                     "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
                     "2>/dev/null | grep -q true && break; sleep 0.1; done");
    }
};

// `env` replaces any bus address inherited from the desktop running the tests with a socket path
// that does not exist, so the developer's own keyring is never reached.
const char* kNoBus = "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus";

const std::string kGet = R"({"cmd":"token_get"})";
// The token is pasted into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters.
std::string set(const std::string& token) { return R"({"cmd":"token_set","args":{"token":")" + token + R"("}})"; }
const std::string kClear = R"({"cmd":"token_set","args":{"token":null}})";

// Gives the permission bits alone, or -1 when the file cannot be examined, which equals no real
// mode.
int mode_of(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace

TEST_F(TokenStore, TheSecretServiceKeepsTheTokenAcrossProcessesAndNoFileIsWritten) {
    // Three processes share one keyring. token_set answers null, so the eight lines are null,
    // null, tok-1 from the first, tok-1, null from the second, and tok-2, null, null from the
    // third. The first line of the second and third processes is the proof: the token was set by a
    // process that has since ended.
    Outcome r = with_keyring({{kGet, set("tok-1"), kGet}, {kGet, set("tok-2")}, {kGet, kClear, kGet}});
    EXPECT_EQ(r.lines, (std::vector<std::string>{R"({"ok":null})", R"({"ok":null})", R"({"ok":"tok-1"})",
                                                 R"({"ok":"tok-1"})", R"({"ok":null})", R"({"ok":"tok-2"})",
                                                 R"({"ok":null})", R"({"ok":null})"}));
    EXPECT_FALSE(fs::exists(token_file));
    EXPECT_EQ(r.err.find(kFallbackNote), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tok-"), std::string::npos);
}

TEST_F(TokenStore, ATokenKeptInTheFileMovesIntoTheSecretService) {
    fs::create_directories(data);
    // The file holds the bare token, with no line end or wrapping.
    write_bytes(token_file, "kept-while-none-ran");
    // Two processes read it, so the token must outlast the one that first found the file.
    Outcome r = with_keyring({{kGet}, {kGet}});
    EXPECT_EQ(r.lines, (std::vector<std::string>{R"({"ok":"kept-while-none-ran"})", R"({"ok":"kept-while-none-ran"})"}));
    EXPECT_FALSE(fs::exists(token_file));
}

// Without a Secret Service the token lives in a file only this user can read,
// whatever the umask, and the log says so once per process, never the token.
TEST_F(TokenStore, WithoutASecretServiceAFileOnlyTheUserCanReadHoldsIt) {
    // This bus configuration names no service folders, so the bus cannot start an installed
    // keyring on demand when the secrets name is asked for.
    const fs::path config = dir.path() / "bare-bus.conf";
    write_bytes(config,
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    const std::vector<std::pair<std::string, std::string>> environments{
        {"no bus", kNoBus},
        {"a bus without the service", "dbus-run-session --config-file='" + config.string() + "' --"},
    };
    for (const auto& [name, launcher] : environments) {
        SCOPED_TRACE(name);
        // The second environment must not find the file the first one left.
        fs::remove_all(data);
        // The last group is a process of its own, so its tok-f can only have been read back from
        // the file.
        Outcome r = drive(launcher, {{kGet, set("tok-f"), kGet}, {kGet}});
        EXPECT_EQ(r.lines, (std::vector<std::string>{R"({"ok":null})", R"({"ok":null})", R"({"ok":"tok-f"})",
                                                     R"({"ok":"tok-f"})"}));
        EXPECT_EQ(read_bytes(token_file), "tok-f");
        EXPECT_EQ(mode_of(token_file), 0600);
        // No partly written neighbour may stay beside the finished file.
        EXPECT_FALSE(fs::exists(token_file.string() + ".part"));
        // One note per process (two ran), naming the file but never the token.
        size_t notes = 0;
        for (size_t at = r.err.find(kFallbackNote); at != std::string::npos; at = r.err.find(kFallbackNote, at + 1))
            ++notes;
        EXPECT_EQ(notes, 2u) << r.err;
        EXPECT_NE(r.err.find(token_file.string()), std::string::npos);
        EXPECT_EQ(r.err.find("tok-f"), std::string::npos);

        // Clearing must remove the file, not leave an empty one.
        Outcome cleared = drive(launcher, {{kClear, kGet}});
        EXPECT_EQ(cleared.lines, (std::vector<std::string>{R"({"ok":null})", R"({"ok":null})"}));
        EXPECT_FALSE(fs::exists(token_file));
    }
}

// A keyring that could only be used after a prompt, and a service that never
// answers: signing in neither waits for ever nor fails, the token goes to the
// file, and the log says why.
TEST_F(TokenStore, AKeyringThatCannotBeUsedWithoutWaitingLeavesTheTokenInTheFile) {
    const std::string wait_for_keyring =
        "for i in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
        "2>/dev/null | grep -q true && break; sleep 0.1; done\n";
    const std::string sink = "'" TILLVANE_DBUS_SINK_BIN "'";
    const std::string ready = (dir.path() / "ready").string();
    // The sink's output goes to `ready`, and grep fails while that file is missing or still empty,
    // so the loop goes on until the sink has reported.
    const std::string wait_for_sink = "for i in $(seq 100); do grep -q ready '" + ready + "' && break; sleep 0.1; done\n";
    // `why` is the start of the log line expected for the case. In the second case the sink holds
    // the prompter's names, so a prompt is sent but never answered; in the third it holds the
    // secrets name itself, and its process id goes into `keyring` so that finish stops it too.
    struct Case {
        const char* name;
        std::string prelude;
        const char* why;
    } cases[] = {
        {"a locked keyring",
         // Made with a password first, then started again without it.
         "printf 'pw' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
         "keyring=$!\n" + wait_for_keyring + "sleep 0.5; kill $keyring; wait $keyring 2>/dev/null\n"
         "gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &\nkeyring=$!\n" + wait_for_keyring,
         "The keyring's default collection is locked"},
        {"a keyring without collections whose prompter never answers",
         sink + " org.gnome.keyring.SystemPrompter org.gnome.keyring.PrivatePrompter > '" + ready + "' &\n"
         "prompter=$!\n" + wait_for_sink +
         "DISPLAY=:99 gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &\nkeyring=$!\n" +
         wait_for_keyring + "export DISPLAY=:99\n",
         "The keyring has no default collection"},
        {"a service that never answers",
         sink + " org.freedesktop.secrets > '" + ready + "' &\nkeyring=$!\n" + wait_for_sink,
         "The Secret Service did not answer in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This takes away the keyring files under the data folder as well as the token, so the
        // second case really starts without a collection.
        fs::remove_all(home / "data");
        // The redirection empties an old file only once the background job starts, so the wait
        // loop could otherwise see the last run's word and go on too early.
        fs::remove(ready);
        // `${prompter:-}` expands to nothing in the cases that start no prompter.
        Outcome r = drive("dbus-run-session --", {{set("tok-k"), kGet}, {kGet}},
                          c.prelude + "finish() { kill $keyring ${prompter:-}; wait $keyring 2>/dev/null || true; }");
        EXPECT_EQ(r.lines, (std::vector<std::string>{R"({"ok":null})", R"({"ok":"tok-k"})", R"({"ok":"tok-k"})"}));
        EXPECT_EQ(read_bytes(token_file), "tok-k");
        EXPECT_EQ(mode_of(token_file), 0600);
        // Stops here on a wrong count, since the next check indexes the list.
        ASSERT_EQ(r.seconds.size(), 2u);
        // The first duration covers both setting the token and reading it back.
        EXPECT_LT(r.seconds[0], 10.0) << "signing in waited on the keyring";
        EXPECT_NE(r.err.find(std::string(c.why) + ": the sign-in is kept in " + token_file.string()), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("tok-k"), std::string::npos);

        // Signing out takes it out of the file again.
        fs::remove(ready);
        // The data folder is kept from the run above, so there is a token file to clear, while the
        // prelude starts the daemons afresh on a new bus.
        Outcome out = drive("dbus-run-session --", {{kClear, kGet}},
                            c.prelude + "finish() { kill $keyring ${prompter:-}; wait $keyring 2>/dev/null || true; }");
        EXPECT_EQ(out.lines, (std::vector<std::string>{R"({"ok":null})", R"({"ok":null})"}));
        EXPECT_FALSE(fs::exists(token_file));
    }
}

// Runs in this process and not through the driver. A missing key is an error, unlike a null token,
// which signs out, so the two must stay distinct.
TEST(TokenCommands, ArgumentsAreReadLikeEveryOtherCommand) {
    TestHost t;
    EXPECT_EQ(error_of(t.call("token_set", json::object())),
              "invalid args `token` for command `token_set`: command token_set missing required key token");
    EXPECT_EQ(error_of(t.call("token_set", args({{"token", 5}}))),
              "invalid args `token` for command `token_set`: invalid type: integer `5`, expected a string");
}
