// update_install on real HTTPS with real minisign signatures: what is
// refused, and in which state it leaves Waiting, the shop's copies and the
// installed file; and the packages that are installed.
#include <sys/stat.h>

#include "update_test_support.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// A real executable, since the installer looks at the form of what it is given. It must be longer
// than 1,000 bytes: one case flips the byte at offset 1000 and another sets the limit to 1000.
const Bytes kProgram = file_bytes("/bin/true");
const std::string kNothingWaiting = "error: Check for an update first.";

// Takes the bytes by value, so the caller's package stays intact. One bit changes and the length
// does not, which leaves only the signature to notice it. The offset must lie inside the package.
Bytes flipped(Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
}

// The signature with its trusted comment replaced, the global signature kept.
std::string with_comment(const std::string& signature, const std::string& comment) {
    TempDir dir;
    write_bytes(dir.path() / "s", signature);
    // The signature travels as Base64 around the minisign text, so it has to be decoded before a
    // line in it can be edited.
    run_shell("base64 -d '" + (dir.path() / "s").string() + "' > '" + (dir.path() / "t").string() + "'");
    std::string text = read_bytes(dir.path() / "t");
    // 18 is the length of the searched text, its newline included, so start is the first character
    // of the comment itself.
    const std::size_t start = text.find("\ntrusted comment: ") + 18;
    // Replaces only up to the end of that line; the global signature on the next line stays and no
    // longer fits the comment.
    text.replace(start, text.find('\n', start) - start, comment);
    return base64(text);
}

}  // namespace

TEST(UpdateInstall, Refusals) {
    auto& fx = UpdateFixtures::get();
    TlsDevserver server;
    // Serves the same packages over plain HTTP: the updater must never fetch them.
    TlsDevserver plain(false);
    const Bytes mz = to_bytes("MZ\x90\x00 a Windows program");
    // This package and the two beside it get valid signatures, so their refusal must come from
    // their form.
    const Bytes msi = to_bytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " an installer database");
    // Both entries are acceptable programs, so what is wrong is that there are two.
    const Bytes two = zip_of({{"tillvane", kProgram}, {"helper", kProgram}});
    struct Case {
        std::string name;
        Bytes served;           // what the server sends as the package
        std::string signature;  // the release's signature
        std::string expected;
        bool copied;                   // the shop's manual copy is made (the installer was reached)
        bool served_at_all = true;     // false: the package path answers 404
        json fault = nullptr;          // on the package's path
        std::uint64_t max_package = 0; // another limit
        std::string key = "";          // another key setting ("-" for none)
        bool plain_address = false;    // the release names the package's plain HTTP address
    };
    const std::string no_http = "error: Protocol \"http\" not supported or disabled in libcurl";
    const json to_plain = {{"status", 302}, {"headers", {{"Location", plain.file_url("tillvane")}}}, {"body", ""}};
    // The copied flag traces the order of an install: download, size, key and signature failures
    // come before the shop's copy is made, while the package's form is judged after it. Only the
    // three cases with a bad form therefore expect a copy.
    const std::vector<Case> cases = {
        {"not on the server", kProgram, fx.sign(kProgram), "error: Download request failed with status: 404 Not Found",
         false, false},
        {"server failure", kProgram, fx.sign(kProgram),
         "error: Download request failed with status: 503 Service Unavailable", false, true, {{"status", 503}}},
        {"a flipped byte", flipped(kProgram, 1000), fx.sign(kProgram),
         "error: The update package does not match its signature.", false},
        {"a flipped byte, legacy signature", flipped(kProgram, 1000), fx.sign(kProgram, "signer", true),
         "error: The update package does not match its signature.", false},
        {"another key", kProgram, fx.sign(kProgram, "other"), "error: The update is signed with another key.", false},
        {"an edited trusted comment", kProgram, with_comment(fx.sign(kProgram), "timestamp:0\tfile:other"),
         "error: The update's trusted comment does not match its signature.", false},
        {"a signature that is not Base64", kProgram, "not Base64 at all!",
         "error: The update's signature cannot be read.", false},
        {"a signature of another form", kProgram, base64("untrusted comment: x\nRWQ=\n"),
         "error: The update's signature cannot be read.", false},
        {"too large", kProgram, fx.sign(kProgram), "error: The update package is too large.", false, true, nullptr,
         1000},
        {"a build without a key", kProgram, fx.sign(kProgram),
         "error: This build has no key to check updates with.", false, true, nullptr, 0, "-"},
        {"a Windows program", mz, fx.sign(mz), "error: invalid updater binary format", true},
        {"an installer database", msi, fx.sign(msi), "error: invalid updater binary format", true},
        {"a ZIP of two programs", two, fx.sign(two), "error: invalid updater binary format", true},
        {"an http package address", kProgram, fx.sign(kProgram), no_http, false, true, nullptr, 0, "", true},
        {"an https address redirected to http", kProgram, fx.sign(kProgram), no_http, false, true, to_plain},
    };
    for (const Case& c : cases) {
        // A new host for each case starts the copies, the target file and the restarts from
        // nothing, so the checks below need no earlier counts.
        UpdateHost h;
        // Zero keeps the limit the host was set up with.
        if (c.max_package) h.config.updater.max_package = c.max_package;
        // An empty key in a case means the host's usual key; "-" is what clears it.
        if (c.key == "-") h.config.updater.public_key.clear();
        h.open_shop();
        std::map<std::string, Bytes> files;
        // With no file registered, the release still names the package but its path answers 404.
        if (c.served_at_all) files["tillvane"] = c.served;
        const std::string address = (c.plain_address ? plain : server).file_url("tillvane");
        server.release(release_of("1.0.1", address, c.signature), files);
        // Offers the package without a release, so any request recorded here would be a package
        // fetch over HTTP.
        plain.release(nullptr, files);
        if (!c.fault.is_null()) {
            json rule = c.fault;
            rule["path"] = "updates/files/tillvane";
            server.fault(rule);
        }
        // The install needs a waiting update, so a failed check ends the test here. The check
        // passes in each case because it looks at neither the package nor the validity of its
        // signature.
        ASSERT_EQ(outcome(h.check(server.url())), "\"1.0.1\"") << c.name;
        EXPECT_EQ(outcome(h.call("update_install")), c.expected) << c.name;
        EXPECT_EQ(h.manual_copies(), c.copied ? 1u : 0u) << c.name;
        // Nothing was written at the target beforehand, so a file there could only come from the
        // refused install.
        EXPECT_FALSE(fs::exists(h.target)) << c.name;
        EXPECT_FALSE(fs::exists(h.target.string() + ".part")) << c.name;
        EXPECT_TRUE(h.restarts.empty()) << c.name;
        EXPECT_TRUE(plain.asked().empty()) << c.name;
        // The update was taken out at the first step, whatever followed.
        EXPECT_EQ(outcome(h.call("update_install")), kNothingWaiting) << c.name;
    }
}

TEST(UpdateInstall, NothingWaiting) {
    TlsDevserver server;
    UpdateHost h;
    EXPECT_EQ(outcome(h.call("update_install")), kNothingWaiting);
    // A check that finds nothing drops what an earlier one found.
    server.release(release_of("1.0.1", server.file_url("tillvane"), UpdateFixtures::get().sign(kProgram)),
                   {{"tillvane", kProgram}});
    ASSERT_EQ(outcome(h.check(server.url())), "\"1.0.1\"");
    // With no release to offer, the next check answers null, which counts as an answer and not as
    // a failure.
    server.release(nullptr);
    ASSERT_EQ(outcome(h.check(server.url())), "null");
    EXPECT_EQ(outcome(h.call("update_install")), kNothingWaiting);
    EXPECT_FALSE(fs::exists(h.target));
}

TEST(UpdateInstall, StalledDownloadIsCut) {
    TlsDevserver server;
    UpdateHost h;
    server.release(release_of("1.0.1", server.file_url("tillvane"), UpdateFixtures::get().sign(kProgram)),
                   {{"tillvane", kProgram}});
    // The delay is on the package's path only, so the check before it still succeeds.
    server.fault({{"path", "updates/files/tillvane"}, {"delay_ms", 9000}});
    ASSERT_EQ(outcome(h.check(server.url())), "\"1.0.1\"");
    const std::string answer = outcome(h.call("update_install"));
    // Only the start is compared because libcurl goes on to name the speed and the seconds. This
    // wording belongs to its low-speed limit, not to a limit on the total time.
    EXPECT_EQ(answer.rfind("error: Operation too slow", 0), 0u) << answer;
    EXPECT_FALSE(fs::exists(h.target));
}

TEST(UpdateInstall, InstallsSignedPrograms) {
    auto& fx = UpdateFixtures::get();
    TlsDevserver server;
    // The folder has an entry of its own, which must not count as a second program, and the
    // program must be found below it.
    const Bytes zipped = zip_of({{"bin/", {}}, {"bin/tillvane", kProgram}});
    struct Case {
        std::string name;
        Bytes package;
        std::string signature;
        bool shop_open;
    };
    const std::vector<Case> cases = {
        {"the program, prehashed signature", kProgram, fx.sign(kProgram), true},
        {"the program zipped, legacy signature", zipped, fx.sign(zipped, "signer", true), true},
        {"no shop open", kProgram, fx.sign(kProgram), false},
    };
    for (const Case& c : cases) {
        UpdateHost h;
        if (c.shop_open) h.open_shop();
        // An existing file makes this a replacement. It is created without execute permission, so
        // the mode checked below has to come from the install.
        write_bytes(h.target, "the old program");
        server.release(release_of("1.0.1", server.file_url("tillvane"), c.signature), {{"tillvane", c.package}});
        ASSERT_EQ(outcome(h.check(server.url())), "\"1.0.1\"") << c.name;
        EXPECT_EQ(outcome(h.call("update_install")), "null") << c.name;
        // Compared with the program and not with the package, so the zipped case also proves the
        // unpacking.
        EXPECT_EQ(file_bytes(h.target), kProgram) << c.name;
        // The mask includes the set-user-ID, set-group-ID and sticky bits, so the mode must be
        // exactly 0755 with none of them set.
        EXPECT_EQ(fs::status(h.target).permissions() & fs::perms::all, fs::perms(0755)) << c.name;
        EXPECT_FALSE(fs::exists(h.target.string() + ".part")) << c.name;
        // Restarted once, with the shop's manual copy already made.
        EXPECT_EQ(h.restarts, std::vector<std::size_t>{c.shop_open ? 1u : 0u}) << c.name;
        const auto asked = server.asked();
        ASSERT_FALSE(asked.empty());
        // The check's request came first, so the last one recorded is the package download.
        EXPECT_EQ(asked.back(), std::make_pair(std::string("/updates/files/tillvane"),
                                               std::string("application/octet-stream")))
            << c.name;
        EXPECT_EQ(outcome(h.call("update_install")), kNothingWaiting) << c.name;
    }
}

TEST(UpdateInstall, AFailedCheckKeepsTheUpdateToInstall) {
    TlsDevserver server;
    UpdateHost h;
    server.release(release_of("1.0.1", server.file_url("tillvane"), UpdateFixtures::get().sign(kProgram)),
                   {{"tillvane", kProgram}});
    ASSERT_EQ(outcome(h.check(server.url())), "\"1.0.1\"");
    server.fault({{"path", "updates/linux/x86_64/1.0.0"}, {"status", 500}});
    EXPECT_EQ(outcome(h.check(server.url())), "error: Could not fetch a valid release JSON from the remote");
    // This address is refused for its scheme, so the two failures cover both a bad answer and an
    // unusable address.
    EXPECT_EQ(outcome(h.check("http://127.0.0.1")).rfind("error: ", 0), 0u);
    // Succeeds with the address and signature kept from the first check, as neither failed check
    // supplied any.
    EXPECT_EQ(outcome(h.call("update_install")), "null");
    EXPECT_EQ(file_bytes(h.target), kProgram);
}
