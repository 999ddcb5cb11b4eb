// The printer commands against a real CUPS scheduler: the private one that
// scripts/cupsd.sh starts, whose capture backend writes each job to files.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>

#include "test_host.h"

using namespace tillvane;
using tillvane::testing::TestHost;
namespace fs = std::filesystem;

namespace {

// Sends print jobs to a CUPS scheduler through the host's print_raw command and compares what
// lands in a capture folder with what was sent. A test gives its job a title from unique_title,
// and wait_for_job polls the folder for the .title file with that text, then reads the .queue and
// .data files beside it. The fixture skips its tests unless the environment names a scheduler and
// a folder, and an unset variable counts as an empty one. The last test does not use the fixture:
// it runs the command driver in a shell with a server path that does not exist.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string base64(const std::string& bytes) {
    // The length macro counts the terminating zero that sodium_bin2base64 writes, so the buffer is
    // one longer than the text: the two bytes "hi" need 5, for "aGk=" and the zero.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that terminating zero, which would otherwise travel as part of the argument.
    text.pop_back();
    return text;
}

struct Captured {
    std::string queue;
    std::string data;
};

// Jobs finish after print_raw has answered: wait for the job of this title.
std::optional<Captured> wait_for_job(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const fs::path dir = env("TILLVANE_CAPTURE_DIR");
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& e : fs::directory_iterator(dir)) {
            // The whole title has to match, so captures of other jobs in the same folder are
            // passed over. The other two files are read at once after a match, so they must be
            // complete by the time the title can be read.
            if (e.path().extension() != ".title" || read(e.path()) != title) continue;
            fs::path base = e.path();
            // replace_extension changes base in place and braces evaluate left to right, so .title
            // becomes .queue and then .data.
            return Captured{read(base.replace_extension(".queue")), read(base.replace_extension(".data"))};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string unique_title(const char* what) {
    // The process id keeps parallel or earlier runs apart, and the clock count keeps jobs of one
    // run apart.
    return std::string("Bill ") + what + " " + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

class Cups : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("CUPS_SERVER").empty() || env("TILLVANE_CAPTURE_DIR").empty())
            GTEST_SKIP() << "needs the private CUPS of scripts/cupsd.sh (CUPS_SERVER and TILLVANE_CAPTURE_DIR); "
                            "scripts/test.sh starts it";
        std::istringstream names(env("TILLVANE_CUPS_QUEUES"));
        for (std::string q; names >> q;) queues.push_back(q);
        // The tests index queues[0] and queues[1]; a fatal failure here keeps the test body from
        // running with fewer.
        ASSERT_EQ(queues.size(), 2u) << "TILLVANE_CUPS_QUEUES";
    }
    TestHost t;
    std::vector<std::string> queues;
};

}  // namespace

TEST_F(Cups, ListsTheQueuesInTheSchedulersOrder) {
    Answer a = t.call("printers");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nlohmann::json(queues));
}

TEST_F(Cups, EveryByteValueReachesTheQueueUnchanged) {
    std::string receipt;
    // The counter is an int because a char cannot reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) receipt.push_back(static_cast<char>(i));
    // A receipt as the printer gets it: ESC @, text, a cut, and every other byte.
    receipt = "\x1b@Tillvane \xe2\x82\xb9 10.00\r\n\x1dV\x00" + receipt + std::string("\0\0\xff", 3);
    const std::string title = unique_title("every byte");
    Answer a = t.call("print_raw", {{"printer", queues[0]}, {"title", title}, {"base64", base64(receipt)}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    auto job = wait_for_job(title);
    ASSERT_TRUE(job) << "no job titled " << title << " reached the capture folder";
    EXPECT_EQ(job->queue, queues[0]);
    ASSERT_EQ(job->data.size(), receipt.size());
    // Compared inside EXPECT_TRUE so that a failure does not dump the binary data into the log.
    EXPECT_TRUE(job->data == receipt) << "the captured bytes differ";
}

TEST_F(Cups, ALargeJobOnTheOtherQueueArrivesWhole) {
    // 3,145,745 bytes is an odd count, so a transfer in blocks of 4096 or another power of two
    // ends with a partial block. Random content makes a lost, repeated or swapped block show up.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    const std::string title = unique_title("large");
    Answer a = t.call("print_raw", {{"printer", queues[1]}, {"title", title}, {"base64", base64(bytes)}});
    ASSERT_TRUE(a.ok) << a.error;
    auto job = wait_for_job(title);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->queue, queues[1]);
    EXPECT_TRUE(job->data == bytes) << "captured " << job->data.size() << " of " << bytes.size() << " bytes";
}

TEST_F(Cups, AnEmptyJobEndsCleanlyAndPrintsNothing) {
    const std::string empty = unique_title("empty");
    Answer a = t.call("print_raw", {{"printer", queues[0]}, {"title", empty}, {"base64", ""}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    // The queue works in order: once a later job is out, the empty one would be too.
    const std::string later = unique_title("after empty");
    ASSERT_TRUE(t.call("print_raw", {{"printer", queues[0]}, {"title", later}, {"base64", "aGk="}}).ok);
    ASSERT_TRUE(wait_for_job(later));
    // The expected result is a timeout, so the limit is cut from 30 seconds to one; the wait for
    // the later job has already given the empty one its time.
    EXPECT_FALSE(wait_for_job(empty, std::chrono::seconds(1)));
}

TEST_F(Cups, NamesThatAreNoQueueAreNotFoundAndNeverTheDefault) {
    const std::string q = queues[0];
    // "#", "?" and "/" must not cut the printer's address short at the real queue.
    for (const std::string& name : {std::string(), std::string("No_Such_Queue"), q + "#x", q + "?x", q + "/x",
                                    q + " ", std::string("../") + q}) {
        Answer a = t.call("print_raw", {{"printer", name}, {"title", "Bill x"}, {"base64", "aGk="}});
        // The message repeats the name exactly as given, so a trailing space or a "#x" stays
        // inside the quotes.
        EXPECT_EQ(a.error, "The printer \"" + name + "\" was not found.") << name;
    }
}

// Runs without the private scheduler: a server that is not there.
TEST(CupsListing, AFailedListingSaysSoInsteadOfAnsweringNoPrinters) {
    // The assignment stands after the pipe sign, so it applies to the driver alone and leaves the
    // environment of this process as it was.
    const std::string command = "echo '{\"cmd\":\"printers\"}' | CUPS_SERVER=/nonexistent/tillvane.sock " +
                                std::string(TILLVANE_COMMANDS_BIN) + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_TRUE(out);
    char line[512] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    pclose(out);
    EXPECT_EQ(std::string(line), "{\"error\":\"The print system could not list the printers (error 1282).\"}\n");
}
