// The answer texts the bridge and the command driver send must be exactly
// the library's compact dump (bad UTF-8 replaced), whichever way they are
// written: as values, or as record lists written straight from their rows.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer_text.h"
#include "commands.h"
#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane;
using ordered = nlohmann::ordered_json;

namespace {

std::string reference(const Answer& a) {
    const ordered out = a.ok ? ordered{{"ok", a.value}} : ordered{{"error", a.error}};
    return out.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

std::string all_control_characters() {
    std::string s;
    for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
    return s + "\x7f";
}

const std::vector<std::string> kTexts = {
    "",
    "plain text",
    R"({"name":"Tea \"Gold\" 250 g","path":"C:\\shop\\a.png"})",
    all_control_characters(),
    "₹ 45.00 नमस्ते",
    "bad \xff\xfe bytes",
    "cut \xe2\x82 short",
    "tail \\",
};

}  // namespace

TEST(AnswerText, MatchesTheLibraryDumpForEveryKindOfValue) {
    std::vector<ordered> values = {nullptr, true, 42, -1.5, ordered::array(), ordered::object()};
    for (const std::string& text : kTexts) values.emplace_back(text);
    values.push_back(ordered(kTexts));
    values.push_back(ordered{{"name", kTexts[2]}, {"list", ordered(kTexts)}, {"n", 3}, {"inner", {{"z", nullptr}}}});
    for (const ordered& v : values) EXPECT_EQ(answer_text(Answer::success(v)), reference(Answer::success(v))) << v.dump();
    for (const std::string& text : kTexts)
        EXPECT_EQ(answer_text(Answer::failure(text)), reference(Answer::failure(text)));
}

TEST(AnswerText, ListsWrittenFromRowsReadBackAsTheStoredTexts) {
    tillvane::testing::TestHost t;
    ASSERT_TRUE(t.call("db_open", tillvane::testing::args({{"business", tillvane::testing::kShop}})).ok);
    nlohmann::json ops = nlohmann::json::array();
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        ops.push_back({{"coll", "sales"}, {"key", "k" + std::to_string(i)}, {"value", kTexts[i]}, {"date", "2024-06-01"}});
    ASSERT_TRUE(t.call("db_batch", tillvane::testing::args({{"ops", ops}})).ok);
    for (const Answer& a : {t.call("db_all", tillvane::testing::args({{"coll", "sales"}})),
                            t.call("db_range", tillvane::testing::args({{"coll", "sales"}, {"from", "2024-06-01"}, {"to", "2024-06-01"}}))}) {
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_FALSE(a.text.empty());
        // The same text the library would write for the same list.
        const ordered list = ordered::parse(a.text);
        EXPECT_EQ(answer_text(a), reference(Answer::success(list)));
        ASSERT_EQ(list.size(), kTexts.size());
        std::vector<std::string> got = list.get<std::vector<std::string>>();
        std::sort(got.begin(), got.end());
        std::vector<std::string> want;
        // What went in as bad UTF-8 comes back with the replacement character.
        for (const std::string& s : kTexts) want.push_back(ordered::parse(ordered(s).dump(-1, ' ', false, ordered::error_handler_t::replace)).get<std::string>());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}
