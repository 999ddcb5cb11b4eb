#include <string>

#include <gtest/gtest.h>

#include "desktop_commands.h"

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
