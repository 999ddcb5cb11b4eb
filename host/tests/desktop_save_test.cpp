/*
 * Runs the save_file command through run_command, with a scripted dialog and a real temporary
 * folder to write in. A test puts places in dialogs.answers, calls save, and then compares the
 * Answer, the names the dialog was shown and the bytes on disk. Together the tests fix the order
 * of the steps: decode the base64, show the dialog with a cleaned name, then write. A cancelled
 * dialog is a successful answer of false, not an error.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "dispatcher.h"
#include "platform/print_spool.h"
#include "test_host.h"

using namespace tillvane;
namespace fs = std::filesystem;

namespace {

// Answers each save dialog with the next scripted place (an empty one, or
// none left, cancels) and notes the proposed names it was shown.
struct FakeDialogs : Dialogs {
    std::vector<std::string> answers;
    std::vector<std::string> shown;
    std::size_t filters = 0;
    std::optional<std::string> save_file(const std::string& proposed_name, const std::vector<FileFilter>& f) override {
        shown.push_back(proposed_name);
        filters += f.size();
        // The name is pushed before this check, so the current answer is at size minus one: the
        // first call reads answers[0], and a second call with one answer scripted finds 2 > 1 and
        // cancels.
        if (shown.size() > answers.size() || answers[shown.size() - 1].empty()) return std::nullopt;
        return answers[shown.size() - 1];
    }
    std::optional<std::string> open_file(const std::vector<FileFilter>&) override { return std::nullopt; }
};

struct NoLinks : LinkOpener {
    void open(const std::string&) override {}
};

struct SaveFile : ::testing::Test {
    tillvane::testing::TempDir dir;
    AppConfig config = build_app_context();
    FakeDialogs dialogs;
    NoLinks links;
    std::unique_ptr<PrintSpool> spool = make_system_spool();
    // Stays the last member: members are built in declaration order, and this initialiser uses all
    // those above it.
    Host host{config, dir.path() / "data", dialogs, links, *spool};

    Answer save(const std::string& name, const std::string& base64) {
        return run_command(host, Call{"save_file", {{"name", name}, {"base64", base64}}});
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

}  // namespace

TEST_F(SaveFile, WritesTheDecodedBytesWhereTheUserChose) {
    const fs::path target = dir.path() / "bill.pdf";
    dialogs.answers = {target.string()};
    // "AAECA/z9/v8=" is 00 01 02 03 FC FD FE FF
    Answer a = save("bill/7: final?.pdf", "AAECA/z9/v8=");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, true);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"bill-7- final-.pdf"});
    EXPECT_EQ(dialogs.filters, 0u);  // the save dialog of save_file has no file type filter
    EXPECT_EQ(read(target), std::string("\x00\x01\x02\x03\xfc\xfd\xfe\xff", 8));
}

TEST_F(SaveFile, ReplacesAnExistingFilesWholeContent) {
    const fs::path target = dir.path() / "report.csv";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before save runs.
    std::ofstream(target) << "an older and much longer content";
    dialogs.answers = {target.string()};
    ASSERT_TRUE(save("report.csv", "b2s=").ok);
    // "b2s=" decodes to "ok". Without truncation the tail of the longer old text would still
    // follow it.
    EXPECT_EQ(read(target), "ok");
}

TEST_F(SaveFile, EmptyTextSavesAnEmptyFile) {
    const fs::path target = dir.path() / "empty.txt";
    dialogs.answers = {target.string()};
    Answer a = save("empty.txt", "");
    EXPECT_EQ(a.value, true) << a.error;
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(SaveFile, CancelledDialogAnswersFalseAndWritesNothing) {
    dialogs.answers = {""};
    Answer a = save("bill.pdf", "aGk=");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, false);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SaveFile, BadBase64FailsBeforeAnyDialog) {
    dialogs.answers = {(dir.path() / "x").string()};
    // Three symbols without the closing "=" are refused, while "aGk=" decodes to "hi".
    EXPECT_EQ(save("bill.pdf", "aGk").error, "Invalid padding");
    // The space is character 32 and stands at index 2, counted from zero.
    EXPECT_EQ(save("bill.pdf", "aG k").error, "Invalid symbol 32, offset 2.");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SaveFile, WriteFailuresCarryTheSystemsMessages) {
    // Used in turn: the first place has no parent folder, the second is itself a folder.
    dialogs.answers = {(dir.path() / "missing" / "x.pdf").string(), dir.path().string()};
    EXPECT_EQ(save("x.pdf", "aGk=").error, "No such file or directory (os error 2)");
    EXPECT_EQ(save("x.pdf", "aGk=").error, "Is a directory (os error 21)");
}
