/*
 * Runs the print_raw and printers commands against a fake print system that logs its calls and can
 * be told to fail at a chosen step. Each test sets up the fake, runs a command through
 * run_command, then compares the answer and the exact sequence of calls. The sequence matters as
 * much as the answer: it shows that an opened printer is closed on every path tested, and that the
 * error code is read before later calls can change it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "dispatcher.h"
#include "platform/print_spool.h"
#include "test_host.h"

using namespace tillvane;
using Calls = std::vector<std::string>;

namespace {

// A print system that writes down every call made to it.
struct RecordingSpool : PrintSpool {
    Calls calls;
    // Holds just the bytes that were taken, so a part sent twice or skipped shows up in the
    // comparison.
    std::string received;

    // What the spool does; `error` is what last_error() reads.
    std::optional<std::vector<std::string>> queues = std::vector<std::string>{};
    bool opens = true;
    bool starts = true;
    std::size_t write_limit = SIZE_MAX;       // at most this many bytes per write
    // Write numbers start at 0, so -1 matches none and no write fails.
    int failing_write = -1;                   // this write (0-based) fails...
    std::optional<std::size_t> failed_write;  // ...answering this (nothing, or 0)
    bool doc_ends = true;
    unsigned long error = 0;
    int writes = 0;

    struct Printer : SpoolPrinter {};

    std::optional<std::vector<std::string>> list_printers() override {
        calls.push_back("list_printers");
        return queues;
    }
    SpoolPrinter* open_printer(const std::string& name) override {
        calls.push_back("open_printer " + name);
        // The handle is allocated here and freed in close_printer, so each successful opening
        // needs exactly one close.
        return opens ? new Printer : nullptr;
    }
    bool start_doc(SpoolPrinter*, const std::string& title) override {
        calls.push_back("start_doc " + title);
        return starts;
    }
    bool start_page(SpoolPrinter*) override {
        calls.push_back("start_page");
        return true;
    }
    std::optional<std::size_t> write(SpoolPrinter*, const std::uint8_t* data, std::size_t size) override {
        // Logs the size offered, not the size taken, which reveals how much the caller believed
        // was left.
        calls.push_back("write " + std::to_string(size));
        // The counter advances on a failing write too, and nothing is added to the received bytes.
        if (writes++ == failing_write) return failed_write;
        std::size_t n = std::min(size, write_limit);
        received.append(reinterpret_cast<const char*>(data), n);
        return n;
    }
    bool end_page(SpoolPrinter*) override {
        calls.push_back("end_page");
        return true;
    }
    bool end_doc(SpoolPrinter*) override {
        calls.push_back("end_doc");
        // Ending a document sets a code of its own, which must not be the one reported.
        if (!doc_ends) error += 100;
        // With error at 7 and doc_ends false, last_error answers 107 from here on, which tells a
        // reading taken after this call from one taken before.
        return doc_ends;
    }
    void close_printer(SpoolPrinter* p) override {
        calls.push_back("close_printer");
        delete p;
    }
    unsigned long last_error() override {
        calls.push_back("last_error");
        return error;
    }
};

struct NoDialogs : Dialogs {
    std::optional<std::string> save_file(const std::string&, const std::vector<FileFilter>&) override { return std::nullopt; }
    std::optional<std::string> open_file(const std::vector<FileFilter>&) override { return std::nullopt; }
};
struct NoLinks : LinkOpener {
    void open(const std::string&) override {}
};

// The host is built from the members above it, so it must stay declared after them. Its folder
// need not exist, because no test here opens a shop.
struct PrintCommands : ::testing::Test {
    AppConfig config = build_app_context();
    NoDialogs dialogs;
    NoLinks links;
    RecordingSpool spool;
    Host host{config, "/nonexistent", dialogs, links, spool};

    Answer print(const std::string& base64, const std::string& printer = "Counter", const std::string& title = "Bill 7") {
        return run_command(host, Call{"print_raw", {{"printer", printer}, {"title", title}, {"base64", base64}}});
    }
};

// 0x00 to 0xFF, and its Base64 text.
std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}
// 256 bytes are 85 groups of three and one byte over, hence the "==" at the end.
constexpr const char* kAllBytes =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJT"
    "VFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaan"
    "qKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7"
    "/P3+/w==";

}  // namespace

TEST_F(PrintCommands, AJobInSeveralPartsContinuesWhereEachPartEnded) {
    // The spool takes 100 of 256 bytes, then 100 of the remaining 156, then the last 56, which
    // gives the three sizes below.
    spool.write_limit = 100;
    Answer a = print(kAllBytes);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    EXPECT_EQ(spool.calls, (Calls{"open_printer Counter", "start_doc Bill 7", "start_page", "write 256", "write 156",
                                  "write 56", "end_page", "end_doc", "close_printer"}));
    EXPECT_EQ(spool.received, all_bytes());
}

TEST_F(PrintCommands, AnEmptyJobIsStartedAndEndedWithoutWrites) {
    Answer a = print("");
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(spool.calls,
              (Calls{"open_printer Counter", "start_doc Bill 7", "start_page", "end_page", "end_doc", "close_printer"}));
}

TEST_F(PrintCommands, BadBase64OpensNothing) {
    // Three symbols without padding. The empty call log shows that decoding comes before the
    // printer is opened.
    EXPECT_EQ(print("AAE").error, "Invalid padding");
    EXPECT_TRUE(spool.calls.empty());
}

TEST_F(PrintCommands, AnUnknownPrinterIsNamedAsSentAndNothingIsClosed) {
    spool.opens = false;
    // The quotes and the trailing space come back unchanged, neither escaped nor trimmed.
    EXPECT_EQ(print("AA==", "Front \"desk\" ").error, "The printer \"Front \"desk\" \" was not found.");
    EXPECT_EQ(spool.calls, Calls{"open_printer Front \"desk\" "});
}

TEST_F(PrintCommands, ARefusedJobReportsTheCodeAndClosesThePrinter) {
    spool.starts = false;
    spool.error = 1030;
    EXPECT_EQ(print("AA==").error, "The printer did not accept the bill (error 1030).");
    // The code is read before the printer is closed, as closing could replace it. There is no
    // end_doc, since no document was started.
    EXPECT_EQ(spool.calls, (Calls{"open_printer Counter", "start_doc Bill 7", "last_error", "close_printer"}));
}

TEST_F(PrintCommands, AWriteThatFailsOrTakesNothingEndsTheDocumentAfterReadingTheCode) {
    // A write that takes 0 bytes must count as a failure, because repeating it would never get any
    // further.
    for (std::optional<std::size_t> answer : {std::optional<std::size_t>(), std::optional<std::size_t>(0)}) {
        // The fixture's spool is shared by both rounds, so the log and the write counter have to
        // start again.
        spool.calls.clear();
        spool.writes = 0;
        spool.write_limit = 200;
        // The first write takes 200 bytes, and the second, offering the other 56, is the one that
        // fails.
        spool.failing_write = 1;
        spool.failed_write = answer;
        spool.doc_ends = false;  // ignored on this path
        spool.error = 31;
        // end_doc raises the code to 131, so seeing 31 proves it was read before the document was
        // ended.
        EXPECT_EQ(print(kAllBytes).error, "Printing stopped before the bill was complete (error 31).");
        EXPECT_EQ(spool.calls, (Calls{"open_printer Counter", "start_doc Bill 7", "start_page", "write 256", "write 56",
                                      "last_error", "end_doc", "close_printer"}));
    }
}

TEST_F(PrintCommands, AFailedEndOfDocumentIsReported) {
    spool.doc_ends = false;
    spool.error = 7;
    // Here end_doc itself is what failed, so its own code is the right one: 7 + 100 = 107.
    EXPECT_EQ(print("aGk=").error, "Printing did not finish (error 107).");
    EXPECT_EQ(spool.calls, (Calls{"open_printer Counter", "start_doc Bill 7", "start_page", "write 2", "end_page",
                                  "end_doc", "last_error", "close_printer"}));
}

TEST_F(PrintCommands, PrintersAnswersTheQueuesInOrderOrSaysTheListingFailed) {
    spool.queues = std::vector<std::string>{"Zebra", "Counter", "Kitchen प्रिंटर"};
    EXPECT_EQ(run_command(host, Call{"printers"}).value, (nlohmann::json{"Zebra", "Counter", "Kitchen प्रिंटर"}));
    // An empty list is a valid answer and gives an empty array; only a missing list counts as a
    // failure.
    spool.queues = std::vector<std::string>{};
    Answer none = run_command(host, Call{"printers"});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.value, nlohmann::json::array());
    // Drops the two earlier listings from the log, so that the last comparison sees this call
    // alone.
    spool.calls.clear();
    spool.queues = std::nullopt;
    spool.error = 1282;
    EXPECT_EQ(run_command(host, Call{"printers"}).error, "The print system could not list the printers (error 1282).");
    EXPECT_EQ(spool.calls, (Calls{"list_printers", "last_error"}));
}
