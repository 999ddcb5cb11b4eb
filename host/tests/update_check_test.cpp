// update_check against the account server on real HTTPS: the address asked,
// the release descriptions it reads, and what stays waiting after each.
#include <netinet/in.h>
#include <sys/socket.h>

#include "update/release.h"
#include "update_test_support.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// The running version, 1.0.0, is part of this path, so the "same", "older" and pre-release cases
// below are all measured against it. The devserver records a request with the leading slash, while
// a fault rule names the same path without it.
const std::string kPath = "/updates/linux/x86_64/1.0.0";
// No case below offers this version. Seeing it after a check therefore proves the waiting update
// was left alone, not replaced by an equal one.
const std::string kEarlier = "0.0.1-earlier";

// Puts an update in Waiting as an earlier check would have.
void keep_earlier(UpdateHost& h) {
    // The waiting update is shared state behind this mutex; the guard holds it until the function
    // returns, so the whole assignment is covered.
    std::lock_guard lock(h.host.waiting.mutex);
    h.host.waiting.update = FoundUpdate{kEarlier, "https://127.0.0.1:1/none", "none", ""};
}

// A loopback port that nothing listens on.
int closed_port() {
    // The port stays zero in the zeroed address, so bind lets the kernel pick a free one and
    // getsockname reads back which. The socket never listens and is closed at once, so a
    // connection to that port is refused.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(UpdateCheck, TrailingSlashesAskTheSameAddress) {
    TlsDevserver server;
    // The signature here is not a real one, and the check still answers with the version:
    // signatures matter only when the package is installed.
    server.release(release_of("1.0.1", server.file_url("p"), "sig"));
    UpdateHost h;
    for (const std::string suffix : {"", "/", "///"}) {
        EXPECT_EQ(outcome(h.check(server.url() + suffix)), "\"1.0.1\"") << suffix;
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(server.asked().empty());
        EXPECT_EQ(server.asked().back().first, kPath) << suffix;
    }
    // One request for each of the three checks, so no spelling of the address causes a second
    // attempt.
    EXPECT_EQ(server.asked().size(), 3u);
}

TEST(UpdateCheck, UnusableAddressesKeepTheEarlierUpdate) {
    TlsDevserver server;
    const std::string port = server.url().substr(server.url().rfind(':'));
    const std::string secure = "The configured updater endpoint must use a secure protocol like `https`.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "relative URL without a base"},
        {"///", "relative URL without a base"},
        {"127.0.0.1/x", "relative URL without a base"},
        {"http://127.0.0.1" + port, secure},
        {"ftp://127.0.0.1" + port, secure},
    };
    UpdateHost h;
    for (const auto& [server_text, message] : cases) {
        // Set again for each address, so that one case cannot hide what another did to the waiting
        // update.
        keep_earlier(h);
        EXPECT_EQ(outcome(h.check(server_text)), "error: " + message) << server_text;
        EXPECT_EQ(h.waiting_version(), kEarlier) << server_text;
    }
    // Checked once after all five addresses: each was refused before a request went out.
    EXPECT_TRUE(server.asked().empty());
}

TEST(UpdateCheck, ReleaseAnswers) {
    TlsDevserver server;
    // Answers the same releases over plain HTTP: a check must never read them.
    TlsDevserver plain(false);
    const std::string invalid = "error: Could not fetch a valid release JSON from the remote";
    const json good = release_of("1.0.1", server.file_url("p"), "sig");
    // Works on a copy of the good release, so each case lacks exactly one field and the base stays
    // whole for the others.
    auto without = [&](const char* key) {
        json r = good;
        r["platforms"]["linux-x86_64"].erase(key);
        return r;
    };
    // The entry itself is unchanged and only its key differs, so the error can come only from the
    // platform lookup.
    json other_platform = good;
    other_platform["platforms"] = {{"windows-x86_64", good["platforms"]["linux-x86_64"]}};
    json no_version = good;
    no_version.erase("version");
    // Release descriptions just within and just over 1 MiB, by their notes.
    const std::size_t mib = 1024 * 1024;
    // Notes of 1,047,552 bytes leave 1,024 for the other fields and the JSON punctuation, which
    // keeps the whole text under the limit.
    json within = good;
    within["notes"] = std::string(mib - 1024, 'n');
    // The notes alone fill 1,048,576 bytes, so any other field takes the text over the limit.
    json over = good;
    over["notes"] = std::string(mib, 'n');
    // The target would answer with a usable release, so a check that followed the redirect would
    // show it both in its result and in the plain server's record.
    const json to_plain = {{"status", 302}, {"headers", {{"Location", plain.url() + kPath}}}, {"body", ""}};
    struct Case {
        std::string name;
        json release;
        json fault;  // a fault rule on the update path, or null
        std::string expected;
        std::string server = "";  // another address than the devserver's
    };
    // The expected text is what outcome() gives: a quoted version, null for no newer release, or
    // "error: " and the message. Against 1.0.0, "1.1.0-beta.2" is newer because the minor number
    // decides first, "1.0.0-rc.1" is older than its own release, and "1.0.0+build.7" is equal
    // because build metadata does not count.
    const std::vector<Case> cases = {
        {"none offered", nullptr, nullptr, "null"},
        {"newer", good, nullptr, "\"1.0.1\""},
        {"newer pre-release", release_of("1.1.0-beta.2", "https://x/p", "s"), nullptr, "\"1.1.0-beta.2\""},
        {"same", release_of("1.0.0", "https://x/p", "s"), nullptr, "null"},
        {"older", release_of("0.9.9", "https://x/p", "s"), nullptr, "null"},
        {"pre-release of the running version", release_of("1.0.0-rc.1", "https://x/p", "s"), nullptr, "null"},
        {"build metadata only", release_of("1.0.0+build.7", "https://x/p", "s"), nullptr, "null"},
        {"not JSON", good, {{"non_json", true}}, invalid},
        {"server failure", good, {{"status", 500}}, invalid},
        {"not found", good, {{"status", 404}}, invalid},
        {"no version", no_version, nullptr, invalid},
        {"version not semantic", release_of("1.1", "https://x/p", "s"), nullptr, invalid},
        {"a JSON list", json::array({good}), nullptr, invalid},
        {"no url", without("url"), nullptr, "error: the `url` field was not set on the updater response"},
        {"no signature", without("signature"), nullptr,
         "error: the `signature` field was not set on the updater response"},
        {"no entry for this platform", other_platform, nullptr,
         "error: the platform `linux-x86_64` was not found in the response `platforms` object"},
        {"connection dropped", good, {{"drop_before_apply", true}}, invalid},
        {"stalled past the time-out", good, {{"delay_ms", 8000}}, invalid},
        {"closed port", good, nullptr, invalid, "https://127.0.0.1:" + std::to_string(closed_port())},
        {"redirected to http", good, to_plain, invalid},
        {"just within 1 MiB", within, nullptr, "\"1.0.1\""},
        {"over 1 MiB", over, nullptr, invalid},
    };
    UpdateHost h;
    for (const Case& c : cases) {
        server.release(c.release);
        plain.release(c.release);
        // The path is added to a copy of the rule, without its leading slash. Later cases with an
        // answer of their own, such as "no url", depend on a rule not outlasting its case.
        if (!c.fault.is_null()) {
            json rule = c.fault;
            rule["path"] = kPath.substr(1);
            server.fault(rule);
        }
        keep_earlier(h);
        const std::string answer = outcome(h.check(c.server.empty() ? server.url() : c.server));
        EXPECT_EQ(answer, c.expected) << c.name;
        // A failure keeps the earlier update; an answer replaces it.
        const std::optional<std::string> waiting = h.waiting_version();
        // rfind from position 0 tests for a prefix, which sorts the cases into failure, nothing
        // newer, and a new version.
        if (c.expected.rfind("error: ", 0) == 0) EXPECT_EQ(waiting, kEarlier) << c.name;
        else if (c.expected == "null") EXPECT_EQ(waiting, std::nullopt) << c.name;
        else EXPECT_EQ("\"" + waiting.value_or("") + "\"", c.expected) << c.name;
        EXPECT_TRUE(plain.asked().empty()) << c.name;
    }
}

TEST(UpdateCheck, CertificatesAreChecked) {
    TlsDevserver server;
    server.release(release_of("1.0.1", server.file_url("p"), "sig"));
    UpdateHost h;
    // Without the test authority the certificate is not trusted.
    h.config.updater.ca_file.clear();
    // A rejected certificate gives the same message as any other failed fetch; the empty request
    // record below shows that the connection ended before a request was sent.
    EXPECT_EQ(outcome(h.check(server.url())), "error: Could not fetch a valid release JSON from the remote");
    EXPECT_TRUE(server.asked().empty());
}

TEST(UpdateVersions, Precedence) {
    // Each is lower than the next.
    const std::vector<std::string> ordered = {
        "0.9.10",       "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",         "1.0.1",            "1.2.0",      "1.10.0",
        "2.0.0",
    };
    // Comparing neighbours in both directions covers the list's rules: numeric identifiers sort
    // below text ("alpha.1" before "alpha.beta"), and numbers compare as numbers, so "beta.2"
    // precedes "beta.11" and 1.2.0 precedes 1.10.0.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        const auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
        // Both must have parsed before they are dereferenced below.
        ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
        EXPECT_EQ(compare_versions(*a, *b), -1) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_EQ(compare_versions(*b, *a), 1) << ordered[i + 1] << " > " << ordered[i];
    }
    EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), 0);
    // Partial versions, a leading "v", leading zeros (also in a numeric pre-release part), empty
    // identifiers, trailing space and non-ASCII letters are refused, not repaired.
    for (const char* bad : {"", "1", "1.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
                            "1.0.0 ", "1.0.x", "-1.0.0", "1.0.0-é"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}
