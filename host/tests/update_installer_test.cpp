// The Linux installer: which packages hold a program for this machine, how
// the file is replaced, and a real process that installs and starts the new
// program in its own place.
#include <elf.h>
#include <sys/stat.h>

#include "failure.h"
#include "platform/linux_installer.h"
#include "update/signature.h"
#include "update_test_support.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// Serves both as the input of the accepted packages and as the bytes expected back from them.
const Bytes kTrue = file_bytes("/bin/true");

// Turns the three possible results into text, so that one table can hold them all: the exact
// program, some other bytes, or the message of a Failure. An exception of another type is not
// caught and fails the test.
std::string format_outcome(const Bytes& package, std::uint64_t limit = kMaxPackageBytes) {
    try {
        return program_from_package(package, limit) == kTrue ? "the program" : "other bytes";
    } catch (const Failure& e) {
        return e.what();
    }
}

Bytes with_machine(Bytes b, std::uint16_t machine) {
    // The machine field of an ELF header sits at offset 18, after 16 identification bytes and the
    // 2-byte file type. It is written in the host's byte order, and the package needs at least 20
    // bytes.
    std::memcpy(b.data() + 18, &machine, 2);
    return b;
}

}  // namespace

TEST(LinuxInstaller, PackageFormats) {
    Bytes elf32 = kTrue;
    // Only the class byte differs from an acceptable program, so the refusal cannot have another
    // cause.
    elf32[EI_CLASS] = ELFCLASS32;
    Bytes huge = kTrue;
    // The zero padding brings the program to 256 KiB, twice the limit used below, yet compresses
    // to very little. Its ZIP therefore stays under 128 KiB, and only the unpacked entry goes
    // over.
    huge.resize(256 * 1024, 0);
    const std::string invalid = kInvalidPackage;
    // Each row gives a name, the package and the text format_outcome should return. Refusals of
    // form all share one message; only size has its own.
    const std::vector<std::tuple<std::string, Bytes, std::string>> cases = {
        {"the program", kTrue, "the program"},
        {"zipped", zip_of({{"tillvane", kTrue}}), "the program"},
        {"zipped in a folder", zip_of({{"x/", {}}, {"x/tillvane", kTrue}}), "the program"},
        // The entry's name is never a path: nothing is written anywhere by it.
        {"zipped under a climbing name", zip_of({{"../../../tmp/tillvane-climbed", kTrue}}), "the program"},
        {"for another processor", with_machine(kTrue, EM_AARCH64), invalid},
        {"32-bit", elf32, invalid},
        {"a Windows program", to_bytes("MZ\x90\x00\x03"), invalid},
        {"an installer database", to_bytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), invalid},
        {"a script", to_bytes("#!/bin/sh\necho hi\n"), invalid},
        {"empty", {}, invalid},
        {"an ELF header cut short", Bytes(kTrue.begin(), kTrue.begin() + 30), invalid},
        {"a ZIP of two", zip_of({{"a", kTrue}, {"b", kTrue}}), invalid},
        {"a ZIP of a folder only", zip_of({{"x/", {}}}), invalid},
        {"a ZIP of a text", zip_of({{"readme", to_bytes("hello")}}), invalid},
        {"a ZIP cut short", [] { Bytes z = zip_of({{"tillvane", kTrue}}); z.resize(z.size() / 2); return z; }(),
         invalid},
    };
    for (const auto& [name, package, expected] : cases) EXPECT_EQ(format_outcome(package), expected) << name;
    // From a working folder at most three levels deep, the climbing name would lead here if it
    // were used as a path.
    EXPECT_FALSE(fs::exists("/tmp/tillvane-climbed"));

    // An entry inflating past the limit stops at it; so does a package over it.
    EXPECT_EQ(format_outcome(zip_of({{"tillvane", huge}}), 128 * 1024), kPackageTooLarge);
    // Not zipped, the same bytes exceed the limit as they stand and give the same message.
    EXPECT_EQ(format_outcome(huge, 128 * 1024), kPackageTooLarge);
}

TEST(LinuxInstaller, ReplacesTheFileOrLeavesIt) {
    TempDir dir;
    const fs::path target = dir.path() / "tillvane";
    const fs::path part = target.string() + ".part";

    // A stale ".part", even a link to another file, is removed, never written through.
    const fs::path victim = dir.path() / "victim";
    write_bytes(victim, "keep me");
    write_bytes(target, "old");
    // Opening the ".part" for writing through this link would overwrite the victim, so the check
    // of its text below tells removal from reuse.
    fs::create_symlink(victim, part);
    LinuxInstaller(target, {}).install(kTrue);
    EXPECT_EQ(file_bytes(target), kTrue);
    EXPECT_EQ(read_bytes(victim), "keep me");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
    // Looks at the link itself and does not follow it, so a leftover link would be noticed
    // whatever it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));

    struct Case {
        std::string name;
        fs::path target;
        std::string message;
    };
    const fs::path occupied = dir.path() / "occupied";
    // The folder is given content, so that a replacement cannot succeed by removing an empty
    // folder first.
    fs::create_directories(occupied / "inside");
    // The messages are the system's texts for EISDIR (21) and ENOENT (2), in the form the program
    // shows them.
    const std::vector<Case> cases = {
        {"a folder in the way", occupied, "Is a directory (os error 21)"},
        {"no such folder", dir.path() / "missing" / "tillvane", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        try {
            LinuxInstaller(c.target, {}).install(kTrue);
            // Reached only when install did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.name << ": installed";
        } catch (const Failure& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        // Beside the occupied folder a ".part" can be created, so a failed replacement has to
        // clean it up.
        EXPECT_FALSE(fs::exists(c.target.string() + ".part")) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(occupied / "inside"));
}

TEST(LinuxInstaller, RejectedPackageLeavesTheProgram) {
    TempDir dir;
    const fs::path program = dir.path() / "program";
    // A copy of another program, so that its bytes differ from kTrue and an unwanted replacement
    // would show.
    fs::copy_file("/bin/false", program);
    const Bytes before = file_bytes(program);
    LinuxInstaller installer(program, {program.string()});
    EXPECT_THROW(installer.install(zip_of({{"a", kTrue}, {"b", kTrue}})), Failure);
    EXPECT_EQ(file_bytes(program), before);
    EXPECT_FALSE(fs::exists(program.string() + ".part"));
}

// A child installs /bin/true's bytes, zipped, over a copy of /bin/false and
// starts it in its own place: it ends with 0 only if the new file ran.
TEST(LinuxInstallerDeathTest, TheRestartRunsTheInstalledProgram) {
    // Forked, not started anew, so that the child uses this folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const fs::path program = dir.path() / "program";
    fs::copy_file("/bin/false", program);
    // Built before the fork; the child inherits it in memory.
    const Bytes package = zip_of({{"tillvane", kTrue}});
    // The exit status tells the outcomes apart: /bin/false would end with 1, and a restart that
    // returned would leave the child alive past the statement, which the macro reports as a
    // failure.
    EXPECT_EXIT(
        {
            LinuxInstaller installer(program, {program.string()});
            installer.install(package);
            installer.restart();
        },
        ::testing::ExitedWithCode(0), "");
    // The child wrote to the real folder, so the parent can see the replaced file.
    EXPECT_EQ(file_bytes(program), kTrue);
}

// The build's check of the setting and the program's reading of it agree.
TEST(UpdateKey, Settings) {
    const std::string good = UpdateFixtures::get().key("signer");
    const std::string text = read_bytes(UpdateFixtures::get().dir.path() / "signer.pub");
    // The second line of a minisign public key file is 56 characters: the Base64 of 42 bytes, made
    // up of the algorithm (2), the key number (8) and the key (32).
    const std::string key_line = text.substr(text.find('\n') + 1, 56);
    std::string crlf = text;
    // Only the first line gets the carriage return. This setting stays out of the table, so it is
    // tried on the program's reader alone.
    crlf.insert(crlf.find('\n'), "\r");
    std::string bare = text;
    bare.pop_back();
    // The last value says whether the setting is usable, and the reader and the build script must
    // both agree with it. The broken rows are mostly near a good setting's length, so a check of
    // length alone would not do. Cutting at 140, a multiple of four, leaves text that still
    // decodes but lacks the end of the key line. The signature line swaps three characters and
    // keeps all 56.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"a key file", good, true},
        {"a key file without its last newline", base64(bare), true},
        {"the bare key line", key_line, false},
        {"not Base64", std::string(150, '%'), false},
        {"cut short", good.substr(0, 140), false},
        {"a comment only", base64("untrusted comment: minisign public key 1\n" + std::string(60, 'x')), false},
        {"a key line cut short", base64("untrusted comment: minisign public key 12345678\n" + key_line.substr(0, 40) +
                                        "\n" + std::string(30, ' ')),
         false},
        {"a signature line", base64("untrusted comment: minisign public key 4B3583B2DA46ED08\nRUQ" +
                                    key_line.substr(3) + "\n"),
         false},
    };
    for (const auto& [name, setting, usable] : cases) {
        EXPECT_EQ(read_public_key(setting).has_value(), usable) << name;
        // Runs the build's script by itself. CMake wants the -D before the -P, and the single
        // quotes suffice because no setting in the table contains one.
        const std::string configure = "'" TILLVANE_CMAKE "' -DTILLVANE_UPDATE_PUBLIC_KEY='" + setting +
                                      "' -P '" TILLVANE_SOURCE_DIR "/cmake/UpdateKey.cmake' >/dev/null 2>&1";
        EXPECT_EQ(std::system(configure.c_str()) == 0, usable || setting.empty()) << name;
    }
    // Compares the keys themselves, so the line ending must not change what is read, not merely be
    // tolerated.
    EXPECT_EQ(read_public_key(base64(crlf))->key, read_public_key(good)->key);
    EXPECT_FALSE(read_public_key(""));
}
