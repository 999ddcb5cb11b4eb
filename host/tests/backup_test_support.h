#pragma once
// A shop for the copy tests, with dialogs answered from a script, and shop
// files written directly for the cases the host itself never makes.
#include <chrono>
#include <functional>
#include <thread>

#include "backup/copies.h"
#include "store_test_support.h"
#include "test_host.h"

namespace tillvane::testing {

// Answers each dialog with the next scripted answer (nothing, or none left,
// cancels) and notes what it was shown and whether Open was free meanwhile.
struct FakeDialogs : Dialogs {
    Open* open = nullptr;
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> shown;
    std::vector<FileFilter> filters;
    bool open_was_held = false;

    std::optional<std::string> answer(std::string what) {
        if (open) {
            std::thread([this] {
                if (open->mutex.try_lock())
                    open->mutex.unlock();
                else
                    open_was_held = true;
            }).join();
        }
        shown.push_back(std::move(what));
        return shown.size() <= answers.size() ? answers[shown.size() - 1] : std::nullopt;
    }
    std::optional<std::string> save_file(const std::string& proposed_name, const std::vector<FileFilter>& f) override {
        filters = f;
        return answer("save " + proposed_name);
    }
    std::optional<std::string> open_file(const std::vector<FileFilter>& f) override {
        filters = f;
        return answer("open");
    }
};

struct BackupShop {
    TempDir dir;
    AppConfig config = build_app_context();
    FakeDialogs dialogs;
    RecordingLinkOpener links;
    std::unique_ptr<PrintSpool> spool = make_system_spool();
    Host host{config, dir.path() / "com.tillvane.desktop", dialogs, links, *spool};
    fs::path folder = host.data_folder() / "backups" / kShop;

    explicit BackupShop(bool open_shop = true) {
        dialogs.open = &host.open;
        if (open_shop) ok(call("db_open", args({{"business", kShop}})));
    }

    Answer call(const std::string& name, json a = json::object()) { return run_command(host, Call{name, a}); }

    void write(const std::vector<json>& ops) { ok(call("db_batch", args({{"ops", json(ops)}}))); }
    static json del(const std::string& coll, const std::string& key) {
        return {{"coll", coll}, {"key", key}, {"value", nullptr}};
    }

    // A "manual" copy; the pause keeps the millisecond stamps apart.
    BackupEntry copy() {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        json entry = ok(call("db_backup", args({{"business", kShop}, {"kind", "manual"}})));
        return BackupEntry{entry["name"].get<std::string>(), entry["path"].get<std::string>(),
                           entry["size"].get<std::uint64_t>(), entry["created_at"].get<std::string>(),
                           entry["kind"].get<std::string>()};
    }

    // "coll|key|value" of every record of the open shop, sorted.
    std::vector<std::string> records(const std::string& where = "1") {
        std::lock_guard lock(host.open.mutex);
        return raw_rows(host.open.shop->database.get(),
                        "SELECT coll, key, value FROM records WHERE " + where + " ORDER BY coll, key");
    }
    bool copy_due() {
        std::lock_guard lock(host.open.mutex);
        return host.open.shop->copy_due;
    }
    void clear_copy_due() {
        std::lock_guard lock(host.open.mutex);
        host.open.shop->copy_due = false;
    }
    std::vector<std::string> copy_names() { return names_in(folder); }
};

// A shop file written without the host, in the copies' rollback-journal form:
// `setup` runs after the tables and the binding (unless `business` is empty).
inline void write_shop_file(const fs::path& path, const std::string& business,
                            const std::string& setup = "", int application_id = 1178944834, int user_version = 1) {
    Database db = raw_open(path);
    raw_exec(db.get(),
             "PRAGMA application_id = " + std::to_string(application_id) +
                 "; PRAGMA user_version = " + std::to_string(user_version) +
                 "; CREATE TABLE records (coll TEXT NOT NULL, key TEXT NOT NULL, date TEXT, value TEXT NOT NULL, "
                 "PRIMARY KEY (coll, key)) WITHOUT ROWID; CREATE TABLE info (key TEXT PRIMARY KEY, value TEXT NOT "
                 "NULL);");
    if (!business.empty()) raw_exec(db.get(), "INSERT INTO info VALUES ('business', '" + business + "')");
    if (!setup.empty()) raw_exec(db.get(), setup);
}

// Garbage over the b-tree pages past the header page, which stays readable.
inline void damage(const fs::path& path) {
    std::string bytes = read_bytes(path);
    ASSERT_GE(bytes.size(), 4u * 4096);
    for (std::size_t i = 2 * 4096; i < 4 * 4096; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    write_bytes(path, bytes);
}

}  // namespace tillvane::testing
