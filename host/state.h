#pragma once
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include <sqlite3.h>

namespace tillvane {

// Statements kept prepared on one connection for its later calls, the most
// recently used first (CachedStatement in store/sql.h uses it).
struct StatementCache {
    struct Entry {
        std::string sql;
        sqlite3_stmt* statement = nullptr;
        bool in_use = false;
    };
    std::list<Entry> entries;
};

// Owns one SQLite connection and the statements cached on it; closing it is
// the only clean-up it needs.
class Database {
public:
    Database() = default;
    explicit Database(sqlite3* handle) : handle_(handle) {}
    Database(Database&& other) noexcept : handle_(other.handle_), cache_(std::move(other.cache_)) {
        other.handle_ = nullptr;
        other.cache_.entries.clear();
    }
    Database& operator=(Database&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            cache_ = std::move(other.cache_);
            other.handle_ = nullptr;
            other.cache_.entries.clear();
        }
        return *this;
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { close(); }

    sqlite3* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    StatementCache& statement_cache() { return cache_; }
    void close() {
        if (handle_) {
            // Statements kept prepared on the connection go with it; one left
            // behind would keep the file open after the close.
            while (sqlite3_stmt* statement = sqlite3_next_stmt(handle_, nullptr)) sqlite3_finalize(statement);
            sqlite3_close_v2(handle_);
        }
        handle_ = nullptr;
        cache_.entries.clear();
    }

private:
    sqlite3* handle_ = nullptr;
    StatementCache cache_;
};

// The one shop whose file is open.
struct OpenShop {
    std::string business;
    std::filesystem::path data_folder;
    Database database;
    // A "before-sync" copy is due: set at opening and by writes that leave
    // something to send, cleared by every copy made.
    bool copy_due = true;
};

// Serialises all work on the open shop's file and connection.
struct Open {
    std::mutex mutex;
    std::optional<OpenShop> shop;
};

// An update found by the last check, waiting to be installed.
struct FoundUpdate {
    std::string version;
    std::string url;
    std::string signature;
    std::string notes;
};

struct Waiting {
    std::mutex mutex;
    std::optional<FoundUpdate> update;
};

}  // namespace tillvane
