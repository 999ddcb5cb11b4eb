// A command driver killed at random moments while it writes large batches:
// afterwards every batch is in the shop file whole or not at all, every batch
// it confirmed is there, and the file opens without a recovery.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_host.h"

// Runs the command driver as a child process, streams large db_batch commands into it and kills it
// with SIGKILL, for several rounds on the same shop file. A writer thread fills the driver's input
// while the test thread reads the answers and times the kill, so a full pipe in one direction does
// not stall the other. After each round the file is read with SQL: the sales of a batch are
// counted by key prefix and matched with its one outbox record and with the answers received. At
// the end the host opens a copy of the file.
extern char** environ;

using namespace tillvane;
using namespace tillvane::testing;

namespace {

constexpr int kOpsPerBatch = 2000;
constexpr int kRounds = 6;

// Builds one command line with 2001 puts: for batch "r0b3" the sales "r0b3-0" to "r0b3-1999" and
// one outbox record "r0b3". The check query cuts the sales keys at the first dash, so a batch name
// must not contain one.
std::string batch_line(const std::string& batch) {
    json ops = json::array();
    for (int i = 0; i < kOpsPerBatch; ++i)
        ops.push_back(put("sales", batch + "-" + std::to_string(i),
                          "{\"total\":\"" + std::to_string(i) + ".00\",\"note\":\"" + std::string(40, 'n') + "\"}",
                          "2024-07-01"));
    ops.push_back(put("outbox", batch, "{}"));
    return json({{"cmd", "db_batch"}, {"args", {{"ops", ops}}}}).dump() + "\n";
}

// Plain handles without a destructor: whoever spawns the child has to wait for pid and close both
// descriptors.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
};

Child spawn_driver(const fs::path& data_home) {
    int to_child[2], from_child[2];
    // The flag closes the original pipe ends in the driver when it starts. The copies made by dup2
    // as descriptors 0 and 1 do not carry the flag and stay open.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> env_text{"XDG_DATA_HOME=" + data_home.string()};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.push_back(*e);
    std::vector<char*> env;
    // The pointers refer into env_text, so it must be complete by now; another push_back could
    // move the strings and leave them dangling.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TILLVANE_COMMANDS_BIN), nullptr};

    Child c;
    const int rc = posix_spawn(&c.pid, TILLVANE_COMMANDS_BIN, &actions, nullptr, argv, env.data());
    // This cleanup runs whether or not the spawn worked. The parent must give up its copy of the
    // driver's output end, or a read would not report the end of the output after the driver is
    // gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    c.in = to_child[1];
    c.out = from_child[0];
    return c;
}

// Repeats the write because a pipe may take only part of the text at once. It blocks while the
// pipe is full and answers false once the reading end is closed.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TEST(StoreCrash, KilledDriverLeavesOnlyWholeBatches) {
    TempDir dir;
    const fs::path file = dir.path() / "com.tillvane.desktop" / "shops" / (kShop + ".db");
    struct sigaction ignore{}, old{};
    // With SIGPIPE ignored, a write to the killed driver fails with an error that write_all can
    // return, instead of ending the test process.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kill_after_ms(40, 300);

    std::vector<std::string> confirmed;
    int batches_seen = 0;
    // The rounds share one data folder, so from the second on db_open meets the file as the
    // previous kill left it.
    for (int round = 0; round < kRounds; ++round) {
        Child child = spawn_driver(dir.path());
        std::atomic<int> sent{0};
        std::thread writer([&, round] {
            if (!write_all(child.in, R"({"cmd":"db_open","args":{"business":")" + kShop + "\"}}\n")) return;
            // The input stays open even after the last batch, so the driver does not meet the end
            // of its input before the kill.
            for (int b = 0; b < 400; ++b) {
                if (!write_all(child.in, batch_line("r" + std::to_string(round) + "b" + std::to_string(b)))) return;
                ++sent;
            }
        });

        // Read answers until the moment of the kill, counted from the answer
        // to db_open so that a busy machine still kills during the batches.
        auto kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool timer_started = false;
        std::string pending;
        std::vector<json> answers;
        for (;;) {
            if (!timer_started && !answers.empty()) {
                timer_started = true;
                kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms(rng));
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at -
                                                                                   std::chrono::steady_clock::now());
            // The duration is cut to whole milliseconds, so less than one counts as time up. The
            // poll below therefore gets a positive timeout; a negative one would wait without
            // limit.
            if (left.count() <= 0) break;
            pollfd p{child.out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(child.out, buf, sizeof buf);
            // The end of the output here means that the driver stopped by itself. The later kill
            // does not change its exit status, so the WIFSIGNALED check reports it.
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            // One read can bring several answers or only part of one; an unfinished line stays in
            // pending for the next read.
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                answers.push_back(json::parse(pending.substr(0, nl)));
                pending.erase(0, nl + 1);
            }
        }
        // The kill has to come before the join: it closes the pipe's reading end and so frees a
        // writer blocked on a full pipe. The descriptors are closed after the join, while no
        // thread uses them any more, and the assertions come last because an early return with a
        // running thread would end the program.
        kill(child.pid, SIGKILL);
        int status = 0;
        waitpid(child.pid, &status, 0);
        writer.join();  // its next write meets the closed pipe
        ::close(child.in);
        ::close(child.out);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the driver ended before it was killed";

        ASSERT_FALSE(answers.empty()) << "no answer before the kill";
        EXPECT_EQ(answers[0], json({{"ok", nullptr}})) << "the opening after a kill found damage";
        for (std::size_t i = 1; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i], json({{"ok", nullptr}}));
            // answers[0] belongs to db_open, so answers[i] confirms batch i - 1: in round 0,
            // answers[3] confirms "r0b2".
            confirmed.push_back("r" + std::to_string(round) + "b" + std::to_string(i - 1));
        }

        // Every batch whole or absent, and every confirmed one there.
        ASSERT_EQ(scalar(file, "PRAGMA quick_check"), "ok");
        std::map<std::string, int> counts;
        // For the key "r0b3-17" instr finds the dash at 5, so substr keeps 4 characters, "r0b3".
        // Each row comes back as "r0b3|2000" and is split at the bar.
        for (const auto& row : rows_of(file, "SELECT substr(key, 1, instr(key, '-') - 1), COUNT(*) FROM records "
                                             "WHERE coll = 'sales' GROUP BY 1"))
            counts[row.substr(0, row.find('|'))] = std::stoi(row.substr(row.find('|') + 1));
        const auto outbox = rows_of(file, "SELECT key FROM records WHERE coll = 'outbox'");
        for (const auto& [batch, count] : counts) EXPECT_EQ(count, kOpsPerBatch) << batch;
        EXPECT_EQ(outbox.size(), counts.size());
        // Checked in this direction only: a batch may be in the file without an answer, when the
        // kill fell between its commit and the reading of its answer.
        for (const auto& batch : confirmed) EXPECT_TRUE(counts.count(batch)) << batch << " was confirmed";
        // Assigned, not added, since the file already holds the batches of all earlier rounds.
        batches_seen = static_cast<int>(counts.size());
    }
    sigaction(SIGPIPE, &old, nullptr);
    // Without this the test would also pass if no batch had ever been written.
    EXPECT_GT(batches_seen, 0);

    // The host itself opens the file as it is.
    TestHost t;
    fs::create_directories(t.host.data_folder() / "shops");
    fs::copy_file(file, t.host.data_folder() / "shops" / file.filename());
    EXPECT_TRUE(ok(t.call("db_open", args({{"business", kShop}}))).is_null());
    EXPECT_EQ(ok(t.call("db_all", args({{"coll", "outbox"}}))).size(), static_cast<std::size_t>(batches_seen));
}
