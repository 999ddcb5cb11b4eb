#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "desktop_commands.h"
#include "dispatcher.h"
#include "failure.h"
#include "platform/print_spool.h"
#include "test_host.h"

using namespace tillvane;

namespace {

struct Outcome {
    std::string text;  // the link opened, or the refusal
    bool opened;
};

// Catches only Failure, the type web_link refuses with; an exception of another type escapes and
// fails the test instead of passing for a refusal.
Outcome link_for(const std::string& url) {
    try {
        return {web_link(url), true};
    } catch (const Failure& f) {
        return {f.what(), false};
    }
}

// Shared by the refusal table and the open_url test, so both expect the same wording for a scheme
// other than http or https.
constexpr const char* kOnlyWeb = "Only web links can be opened.";

}  // namespace

// Expected links are what Node's URL gives as `href` for the same input,
// except where a comment says otherwise.
TEST(WebLink, OpensNormalisedHttpAndHttpsAddresses) {
    struct Case {
        const char* url;
        const char* link;
    } cases[] = {
        {"HTTPS://EXAMPLE.COM/Path", "https://example.com/Path"},
        {"https://example.com", "https://example.com/"},
        {"https://example.com:443/a", "https://example.com/a"},
        {"http://example.com:80", "http://example.com/"},
        {"http://Example.COM:8080/x?q=1#Frag", "http://example.com:8080/x?q=1#Frag"},
        {"http://example.com/a/../b/./c", "http://example.com/b/c"},
        {"https://user:pw@Example.com/", "https://user:pw@example.com/"},
        {"https://MÜNCHEN.de/", "https://xn--mnchen-3ya.de/"},
        {"https://[::1]:8443/", "https://[::1]:8443/"},
        {"https://192.168.0.1/bill", "https://192.168.0.1/bill"},
        {"https:/example.com", "https://example.com/"},
        {"https://wa.me/919876543210?text=Bill%20INV-7%0ATotal%3A%20%E2%82%B9%20120.00",
         "https://wa.me/919876543210?text=Bill%20INV-7%0ATotal%3A%20%E2%82%B9%20120.00"},
        // Node writes the braces as %7B and %7D; both open the same page.
        {"https://x/$(touch${IFS}p)", "https://x/$(touch${IFS}p)"},
    };
    // Scheme and host are lower-cased while path, query and fragment keep their case. A port is
    // dropped only when it is the scheme's default: 443 goes from an https address, 8443 stays.
    // Percent escapes such as %0A and %20 must come through unchanged, or a prefilled message text
    // would be altered.
    for (const Case& c : cases) {
        Outcome o = link_for(c.url);
        EXPECT_TRUE(o.opened) << c.url << ": " << o.text;
        EXPECT_EQ(o.text, c.link) << c.url;
    }
}

TEST(WebLink, RefusesOtherSchemesAndTextsThatAreNoAddress) {
    struct Case {
        const char* url;
        const char* message;
    } cases[] = {
        {"mailto:shop@example.com", kOnlyWeb},
        {"MAILTO:shop@example.com", kOnlyWeb},
        {"tel:+919876543210", kOnlyWeb},
        {"javascript:alert(1)", kOnlyWeb},
        {"data:text/html,hi", kOnlyWeb},
        {"file:///etc/passwd", kOnlyWeb},
        {"ftp://example.com/", kOnlyWeb},
        {"whatsapp://send?text=hi", kOnlyWeb},
        // Node: "Invalid URL" for each of these.
        {"example.com", "Bad scheme"},
        {"www.example.com/bill", "Bad scheme"},
        {"", "Bad scheme"},
        {"http://", "No host part in the URL"},
        {"http://example.com:99999/", "Port number was not a decimal number between 0 and 65535"},
        {"http://example.com:x/", "Port number was not a decimal number between 0 and 65535"},
        {"https://exa mple.com/", "Bad hostname"},
        // Node repairs these to "http://example.com/" and "https://x/a%20b";
        // the URL library here refuses them.
        {"http:example.com", "Unsupported number of slashes following scheme"},
        {"https://x/a b", "Bad path"},
    };
    // A refusal has one of two origins. An address with another scheme gets kOnlyWeb; a text that
    // cannot be read as an address gets the parser's own message, so "example.com" fails with "Bad
    // scheme" and not with kOnlyWeb.
    for (const Case& c : cases) {
        Outcome o = link_for(c.url);
        EXPECT_FALSE(o.opened) << c.url << " opened as " << o.text;
        EXPECT_EQ(o.text, c.message) << c.url;
    }
}

namespace {

// Records links instead of opening them, so the test starts no browser and can compare exactly
// what was handed over.
struct LinkLog : LinkOpener {
    std::vector<std::string> opened;
    void open(const std::string& url) override { opened.push_back(url); }
};

struct FailingOpener : LinkOpener {
    void open(const std::string&) override { throw Failure("No application is registered for web links."); }
};

struct NoDialogs : Dialogs {
    std::optional<std::string> save_file(const std::string&, const std::vector<FileFilter>&) override { return std::nullopt; }
    std::optional<std::string> open_file(const std::vector<FileFilter>&) override { return std::nullopt; }
};

}  // namespace

TEST(OpenUrl, HandsTheNormalisedLinkToTheOpenerOnlyWhenItIsAWebLink) {
    AppConfig config = build_app_context();
    NoDialogs dialogs;
    LinkLog links;
    auto spool = make_system_spool();
    // The data folder does not exist, which also shows that open_url works without one.
    Host host(config, "/nonexistent", dialogs, links, *spool);

    Answer ok = run_command(host, Call{"open_url", {{"url", "HTTPS://EXAMPLE.COM/Path"}}});
    EXPECT_TRUE(ok.ok) << ok.error;
    // Success carries no data: the value is JSON null.
    EXPECT_EQ(ok.value, nullptr);
    Answer refused = run_command(host, Call{"open_url", {{"url", "tel:+919876543210"}}});
    EXPECT_EQ(refused.error, kOnlyWeb);
    // One entry after two calls proves both halves: the web link arrived in its normalised form,
    // and the tel address was stopped before the opener.
    EXPECT_EQ(links.opened, std::vector<std::string>{"https://example.com/Path"});

    // A second host that differs only in its opener. The address is valid, so the error can only
    // come from the opener, and its text must reach the caller unchanged.
    FailingOpener failing;
    Host without_browser(config, "/nonexistent", dialogs, failing, *spool);
    EXPECT_EQ(run_command(without_browser, Call{"open_url", {{"url", "https://example.com/"}}}).error,
              "No application is registered for web links.");
}
