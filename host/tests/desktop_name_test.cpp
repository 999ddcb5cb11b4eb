#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer_text.h"
#include "desktop_commands.h"
#include "test_host.h"

using tillvane::clean_file_name;

TEST(FileName, ReplacesEachControlAndReservedCharacterAndKeepsTheRest) {
    struct Case {
        std::string name;
        std::string cleaned;
    } cases[] = {
        {"bill/2024:03?.pdf", "bill-2024-03-.pdf"},
        {"a\\b*c\"d<e>f|g", "a-b-c-d-e-f-g"},
        {"tab\there\nline\r.csv", "tab-here-line-.csv"},
        {std::string("nul\0x", 5), "nul-x"},
        {"\x1f\x7f", "--"},
        // C1 controls are two bytes in UTF-8 and still one "-" each
        {"a\xc2\x80" "b\xc2\x85" "c\xc2\x9f", "a-b-c-"},
        // the first character after them is kept (no-break space)
        {"x\xc2\xa0y", "x\xc2\xa0y"},
        // non-Latin scripts, accents, combining marks and emoji stay
        {"रसीद ₹ 100.pdf", "रसीद ₹ 100.pdf"},
        {"Ünïcödé naïve — bill.pdf", "Ünïcödé naïve — bill.pdf"},
        {"e\xcc\x81.csv", "e\xcc\x81.csv"},
        {"🧾 bill?.pdf", "🧾 bill-.pdf"},
        // nothing is trimmed, shortened or checked against reserved names
        {"  .. CON .txt  ", "  .. CON .txt  "},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_file_name(c.name), c.cleaned) << c.name;
}

namespace {

// Date boxes that keep the languages they are given.
struct KeptLanguages : tillvane::DateBoxes {
    std::vector<std::string> given;
    void set_language(const std::string& language) override { given.push_back(language); }
};

}  // namespace

TEST(DateFormat, EachShopFormatGivesALanguageOfTheSameDayOrder) {
    // Each language's short date (as the web view's ICU writes it) puts day,
    // month and year in the order of the format; the web view tests check
    // the boxes themselves.
    struct Case {
        std::string format;
        std::string language;
    } cases[] = {
        {"DD/MM/YYYY", "en-GB"},
        {"DD-MM-YYYY", "en-GB"},
        {"DD MMM YYYY", "en-GB"},
        {"MM/DD/YYYY", "en-US"},
        {"YYYY-MM-DD", "en-SE"},
        // any other value reads as the default, day first
        {"", "en-GB"},
        {"mm/dd/yyyy", "en-GB"},
        {"YYYY/MM/DD", "en-GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(tillvane::date_box_language(c.format), c.language) << c.format;
}

TEST(DateFormat, TheCommandHandsTheLanguageToTheDateBoxes) {
    tillvane::testing::TestHost t;
    KeptLanguages boxes;
    tillvane::Host host(t.config, t.host.data_folder(), t.dialogs, t.links, *t.spool, tillvane::no_installer(), boxes);
    for (const char* format : {"MM/DD/YYYY", "YYYY-MM-DD", "DD/MM/YYYY"}) {
        tillvane::Call call{"set_date_format", {{"format", format}}, false};
        tillvane::Answer a = tillvane::run_command(host, call);
        EXPECT_TRUE(a.ok) << a.error;
        EXPECT_EQ(tillvane::answer_text(a), R"({"ok":null})");
    }
    EXPECT_EQ(boxes.given, (std::vector<std::string>{"en-US", "en-SE", "en-GB"}));

    tillvane::Call wrong{"set_date_format", {{"format", 5}}, false};
    tillvane::Answer refused = tillvane::run_command(host, wrong);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
              "invalid args `format` for command `set_date_format`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(boxes.given.size(), 3u) << "a refused call reached the date boxes";
}
