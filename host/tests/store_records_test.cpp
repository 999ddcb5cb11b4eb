// The record commands on a real shop file.
#include <stdio.h>

#include <mutex>

#include <set>

#include <gtest/gtest.h>

#include "backup/copies.h"
#include "store/sql.h"
#include "store_test_support.h"
#include "test_host.h"

using namespace tillvane;
using namespace tillvane::testing;

namespace {

// Exercises the record commands on a shop that the constructor opens, so each test begins with an
// empty file of its own. The helpers get, all and range unwrap the answer and return its value,
// while batch hands back the whole answer because some tests expect an error. Lists are sorted
// before they are compared, so expected lists must be written in sorted order and say nothing
// about the order of the command. copy_due and copy reach past the commands into the host and hold
// its mutex meanwhile.
struct Shop : TestHost {
    Shop() { EXPECT_TRUE(ok(call("db_open", args({{"business", kShop}}))).is_null()); }

    json get(const std::string& coll, const std::string& key) {
        return ok(call("db_get", args({{"coll", coll}, {"key", key}})));
    }
    json all(const std::string& coll) { return sorted(ok(call("db_all", args({{"coll", coll}})))); }
    json range(const std::string& coll, const std::string& from, const std::string& to) {
        return sorted(ok(call("db_range", args({{"coll", coll}, {"from", from}, {"to", to}}))));
    }
    Answer batch(std::vector<json> ops) { return call("db_batch", args({{"ops", json(std::move(ops))}})); }
    bool copy_due() {
        std::lock_guard lock(host.open.mutex);
        return host.open.shop->copy_due;
    }
    void copy() {
        std::lock_guard lock(host.open.mutex);
        make_copy(*host.open.shop, "manual");
    }
    static json sorted(json list) {
        std::sort(list.begin(), list.end());
        return list;
    }
};

}  // namespace

TEST(StoreRecords, EveryCommandNeedsAnOpenShop) {
    TestHost t;
    const std::pair<const char*, json> calls[] = {
        {"db_get", args({{"coll", "sales"}, {"key", "k"}})},
        {"db_all", args({{"coll", "sales"}})},
        {"db_range", args({{"coll", "sales"}, {"from", "2024-01-01"}, {"to", "2024-12-31"}})},
        {"db_batch", args({{"ops", json::array()}})},
    };
    // An empty list of operations is refused as well: the open shop is checked even when there is
    // nothing to write.
    for (const auto& [name, a] : calls) EXPECT_EQ(error_of(t.call(name, a)), "No shop is open.") << name;
}

TEST(StoreRecords, ReadsAnswerTheStoredTextsAsGiven) {
    Shop s;
    // A missing key answers null and a collection without records an empty list; neither is an
    // error.
    EXPECT_TRUE(s.get("products", "p1").is_null());
    EXPECT_EQ(s.all("products"), json::array());
    ASSERT_TRUE(ok(s.batch({put("products", "p1", "{\"name\":\"Tea\"}"), put("products", "p2", "not json {"),
                            put("sales", "a", "A", "2024-03-01"), put("sales", "b", "B", "2024-03-02"),
                            put("sales", "c", "C", "2024-03-03"), put("sales", "n", "N"),
                            put("movements", "m", "M", "2024-03-02")}))
                    .is_null());
    // Values come back as the texts stored, never parsed.
    EXPECT_EQ(s.get("products", "p1"), "{\"name\":\"Tea\"}");
    EXPECT_EQ(s.get("products", "p2"), "not json {");
    // Collection names are compared with their case, so "Products" finds nothing.
    EXPECT_TRUE(s.get("Products", "p1").is_null());
    EXPECT_EQ(s.all("products"), json::array({"not json {", "{\"name\":\"Tea\"}"}));
    // Reading an unknown collection is allowed and finds nothing; writing to one is an error, as a
    // later test shows.
    EXPECT_EQ(s.all("elsewhere"), json::array());

    struct RangeCase {
        const char* from;
        const char* to;
        json want;
    };
    const RangeCase ranges[] = {
        {"2024-03-02", "2024-03-02", json::array({"B"})},
        {"2024-03-01", "2024-03-03", json::array({"A", "B", "C"})},
        {"2024-03-02", "2024-12-31", json::array({"B", "C"})},
        {"2024-03-03", "2024-03-01", json::array()},
        {"", "9999", json::array({"A", "B", "C"})},  // the undated record never matches
    };
    // Dates are compared as text with both ends included: "" sorts before and "9999" after every
    // date here, and a start later than the end gives an empty list. The movement of 2024-03-02
    // must not turn up among the sales.
    for (const auto& r : ranges) EXPECT_EQ(s.range("sales", r.from, r.to), r.want) << r.from << ".." << r.to;
}

TEST(StoreRecords, WritesUpsertDeleteAndLaterOpsWin) {
    Shop s;
    ASSERT_TRUE(ok(s.batch({put("sales", "a", "A1", "2024-03-01"), put("sales", "b", "B"),
                            put("sales", "c", "C")}))
                    .is_null());
    // A put without a date clears the old one; null and missing values delete.
    std::vector<json> ops = {put("sales", "a", "A2"), {{"coll", "sales"}, {"key", "b"}, {"value", nullptr}},
                {{"coll", "sales"}, {"key", "c"}}, {{"coll", "sales"}, {"key", "absent"}},
                put("sales", "d", "D1"), put("sales", "d", "D2", "2024-04-04")};
    // The operations run in list order, so the second put of "d" replaces the first, text and
    // date. Deleting the absent key is no error.
    ASSERT_TRUE(ok(s.batch(ops)).is_null());
    EXPECT_EQ(s.get("sales", "a"), "A2");
    EXPECT_TRUE(s.get("sales", "b").is_null());
    EXPECT_TRUE(s.get("sales", "c").is_null());
    EXPECT_EQ(s.get("sales", "d"), "D2");
    // Only D2 is found: "a" had the date 2024-03-01 until the put without one removed it.
    EXPECT_EQ(s.range("sales", "2024-01-01", "2024-12-31"), json::array({"D2"}));
    EXPECT_TRUE(ok(s.batch({})).is_null());
}

TEST(StoreRecords, AFailingBatchLeavesNothingAndKeepsTheFirstMessage) {
    Shop s;
    ASSERT_TRUE(ok(s.batch({put("sales", "kept", "old")})).is_null());
    // Two names in the list are unknown, "stock" and then "Sales"; the message must name the
    // first. The two valid puts before them must not remain.
    EXPECT_EQ(error_of(s.batch({put("sales", "kept", "new"), put("held", "h1", "H"), put("stock", "x", "X"),
                                put("Sales", "y", "Y")})),
              "Unknown collection stock");
    EXPECT_EQ(s.get("sales", "kept"), "old");
    EXPECT_TRUE(s.get("held", "h1").is_null());

    // A statement that fails midway: SQLite's own message, all rolled back.
    {
        Database raw = raw_open(s.host.data_folder() / "shops" / (kShop + ".db"));
        // The trigger is stored in the file, so it also fires for the host's connection. ABORT
        // undoes only the failing statement; the two puts before it disappear only if the batch
        // rolls back its whole transaction.
        raw_exec(raw.get(), "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN NEW.key = 'bad' "
                            "BEGIN SELECT RAISE(ABORT, 'refused by the trigger'); END;");
    }
    EXPECT_EQ(error_of(s.batch({put("sales", "kept", "newer"), put("outbox", "o1", "O"), put("sales", "bad", "B")})),
              "refused by the trigger");
    EXPECT_EQ(s.get("sales", "kept"), "old");
    EXPECT_EQ(s.all("outbox"), json::array());
    // The shop stays open and usable.
    EXPECT_TRUE(ok(s.batch({put("sales", "kept", "newest")})).is_null());
    EXPECT_EQ(s.get("sales", "kept"), "newest");
}

TEST(StoreRecords, CopyDueFollowsCommittedWritesOfWaitingWork) {
    Shop s;
    EXPECT_TRUE(s.copy_due());
    // Making a copy clears the mark, which gives the steps below a known start.
    s.copy();
    EXPECT_FALSE(s.copy_due());
    struct Step {
        const char* what;
        std::vector<json> ops;
        bool due_after;
    };
    // The steps share one shop and run in order. An outbox write sets the mark until the next
    // copy, so the step that expects true has to be the last.
    const Step steps[] = {
        {"other collections", {put("sales", "s", "S"), put("meta", "m", "M")}, false},
        {"deleting waiting work", {{{"coll", "outbox"}, {"key", "o"}}, {{"coll", "held"}, {"key", "h"}}}, false},
        {"an empty list", {}, false},
        {"a failed batch", {put("outbox", "o", "O"), put("nope", "x", "X")}, false},
        {"an outbox write", {put("outbox", "o", "O")}, true},
    };
    for (const auto& step : steps) {
        // The answer is ignored on purpose, since one step is meant to fail; only the mark is
        // judged.
        s.batch(step.ops);
        EXPECT_EQ(s.copy_due(), step.due_after) << step.what;
    }
    s.copy();
    // Records in held count as waiting work just like those in outbox.
    ASSERT_TRUE(ok(s.batch({put("held", "h", "H")})).is_null());
    EXPECT_TRUE(s.copy_due());
}

TEST(StoreRecords, StatementsStayPreparedOnTheirOwnConnection) {
    Database db = raw_open(":memory:");
    Database other = raw_open(":memory:");
    auto held = [](Database& d) {
        // Walks every statement the connection still has, whether it belongs to the cache or not;
        // a null start gives the first one.
        std::vector<sqlite3_stmt*> out;
        for (sqlite3_stmt* st = sqlite3_next_stmt(d.get(), nullptr); st; st = sqlite3_next_stmt(d.get(), st))
            out.push_back(st);
        return out;
    };
    sqlite3_stmt* first = nullptr;
    {
        CachedStatement st(db, "SELECT 1");
        first = st.get();
        // The same text while that one is in use: a statement of its own.
        CachedStatement nested(db, "SELECT 1");
        EXPECT_NE(nested.get(), first);
        // Both statements now stand on a row, so the check for a reset further down has something
        // to find.
        ASSERT_TRUE(step(st.get()));
        ASSERT_TRUE(step(nested.get()));
    }
    // Two statements with the same text were in use, but only one is kept for later.
    EXPECT_EQ(held(db).size(), 1u);
    {
        CachedStatement again(db, "SELECT 1");
        EXPECT_EQ(again.get(), first);
        EXPECT_FALSE(sqlite3_stmt_busy(again.get()));  // reset after its last use
        CachedStatement elsewhere(other, "SELECT 1");
        EXPECT_NE(elsewhere.get(), first);
        // The same text on another connection needs a statement of its own, as a prepared
        // statement belongs to the connection that made it.
        EXPECT_EQ(sqlite3_db_handle(elsewhere.get()), other.get());
    }
    Statement own(db.get(), "SELECT 'not cached'");  // another user's statement stays
    // 38 different texts, 2 to 39, pass through the cache besides "SELECT 1", which is not used
    // again and so becomes the oldest.
    for (int i = 2; i < 40; ++i) {
        CachedStatement st(db, ("SELECT " + std::to_string(i)).c_str());
        CachedStatement recent(db, "SELECT 2");  // used every time: never the one to go
    }
    const auto now = held(db);
    // The one extra is own, which was prepared outside the cache: it neither takes a place there
    // nor gets removed to make room.
    EXPECT_EQ(now.size(), kStatementCache + 1);
    EXPECT_NE(std::find(now.begin(), now.end(), own.get()), now.end());
    std::set<std::string> texts;
    for (sqlite3_stmt* st : now) texts.insert(sqlite3_sql(st));
    EXPECT_TRUE(texts.count("SELECT 2"));
    EXPECT_FALSE(texts.count("SELECT 1"));  // the least recently used went
}

TEST(StoreRecords, CommandsThroughTheDriver) {
    TempDir dir;
    const std::string input = dir.path() / "in.txt";
    // One command per line, and the first and last are meant to fail: the driver has to answer
    // each and go on to the next.
    write_bytes(input,
                R"({"cmd":"db_get","args":{"coll":"sales","key":"k"}})" "\n"
                R"({"cmd":"db_open","args":{"business":")" + kShop + R"("}})" "\n"
                R"({"cmd":"db_batch","args":{"ops":[{"coll":"sales","key":"k","value":"{\"total\":\"10.00\"}","date":"2024-06-01"}]}})" "\n"
                R"({"cmd":"db_range","args":{"coll":"sales","from":"2024-06-01","to":"2024-06-01"}})" "\n"
                R"({"cmd":"db_batch","args":{"ops":[{"coll":"sales","key":"k","value":5}]}})" "\n");
    const std::string command = "XDG_DATA_HOME='" + dir.path().string() + "' '" TILLVANE_COMMANDS_BIN "' < '" +
                                input + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<json> lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, out)) lines.push_back(json::parse(buf));
    // Failed commands show up in the answers only; the driver still ends with 0.
    EXPECT_EQ(pclose(out), 0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], json({{"error", "No shop is open."}}));
    EXPECT_EQ(lines[1], json({{"ok", nullptr}}));
    EXPECT_EQ(lines[2], json({{"ok", nullptr}}));
    // The stored text comes back as a JSON string with its quotes escaped, not as an object.
    EXPECT_EQ(lines[3], json({{"ok", json::array({"{\"total\":\"10.00\"}"})}}));
    // A value must be text or null, so the number 5 is refused. Only the presence of an error is
    // checked, not its wording.
    EXPECT_TRUE(lines[4].contains("error"));
    EXPECT_TRUE(fs::exists(dir.path() / "com.tillvane.desktop" / "shops" / (kShop + ".db")));
}
