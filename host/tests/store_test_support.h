#pragma once
// Helpers shared by the shop file and copy tests: raw SQLite access beside
// the host's own, file contents, time zones and file flags.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "dispatcher.h"
#include "state.h"

namespace tillvane::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline const std::string kShop = "0b6f2a52-8c1e-4d7a-9f3b-5e2c7d1a4b90";
inline const std::string kOtherShop = "9e8d7c6b-5a49-4837-a625-14f3e2d1c0b9";

// The answer's value; one written as text is read back, so that every check
// of it also checks the text.
inline json ok(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.error;
    return a.text.empty() ? json(a.value) : json::parse(a.text);
}

inline std::string error_of(const Answer& a) {
    EXPECT_FALSE(a.ok) << a.value.dump();
    return a.error;
}

inline json args(std::initializer_list<std::pair<const std::string, json>> members) {
    json j = json::object();
    for (const auto& [k, v] : members) j[k] = v;
    return j;
}

inline json put(const std::string& coll, const std::string& key, const std::string& value,
                std::optional<std::string> date = std::nullopt) {
    json op = {{"coll", coll}, {"key", key}, {"value", value}};
    if (date) op["date"] = *date;
    return op;
}

// A connection of the test's own, beside the host's.
inline Database raw_open(const fs::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Database owned(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_busy_timeout(db, 5000);
    return owned;
}

inline void raw_exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text + " in " + sql);
    }
}

// Every row of a query, columns joined by "|".
inline std::vector<std::string> raw_rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c) row += "|";
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            row += t ? t : "NULL";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
}

inline std::vector<std::string> rows_of(const fs::path& path, const std::string& sql) {
    Database db = raw_open(path, SQLITE_OPEN_READWRITE);
    return raw_rows(db.get(), sql);
}

inline std::string scalar(const fs::path& path, const std::string& sql) {
    auto rows = rows_of(path, sql);
    return rows.empty() ? "" : rows.front();
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets TZ for the test's lifetime.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// The file system's immutable flag: such a file cannot be renamed, even by
// root. False when the file system or the user cannot set it.
inline bool set_immutable(const fs::path& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Clears the flag again when the test ends, so the folder can be removed.
class Immutable {
public:
    explicit Immutable(fs::path path) : path_(std::move(path)), set_(set_immutable(path_, true)) {}
    ~Immutable() {
        if (set_) set_immutable(path_, false);
    }
    bool set() const { return set_; }

private:
    fs::path path_;
    bool set_;
};

}  // namespace tillvane::testing
