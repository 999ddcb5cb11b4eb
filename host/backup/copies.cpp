/*
 * Makes, lists, prunes and judges the copies of a shop file. The folder itself is the only record
 * of them: kind and time are read back from each file's name, so the naming in make_copy, the
 * parsing in describe_copy and the sorting must stay in step. make_copy prunes by walking the
 * sorted list, and the soundness checks at the end choose a copy that can replace a damaged shop
 * file.
 */
#include "backup/copies.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "failure.h"
#include "store/local_time.h"
#include "store/shop_file.h"
#include "store/sql.h"

namespace tillvane {

namespace fs = std::filesystem;

nlohmann::ordered_json backup_entry_json(const BackupEntry& e) {
    nlohmann::ordered_json j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["size"] = e.size;
    j["created_at"] = e.created_at;
    j["kind"] = e.kind;
    return j;
}

fs::path backups_folder(const fs::path& data_folder, const std::string& business) {
    // The id becomes a folder name, so it is checked before a path is built from it or anything is
    // created.
    check_shop_id(business);
    fs::path folder = data_folder / "backups" / business;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Failure(error_text(ec));
    return folder;
}

std::optional<BackupEntry> make_copy(OpenShop& shop, const std::string& kind, const fs::path& spare) {
    if (std::find(kCopyKinds.begin(), kCopyKinds.end(), kind) == kCopyKinds.end())
        throw Failure("Unknown kind of copy.");
    // Only this kind looks at copy_due. The others are made regardless, and they clear it as well.
    if (kind == "before-sync" && !shop.copy_due) return std::nullopt;

    const fs::path folder = backups_folder(shop.data_folder, shop.business);
    const std::string stamp = local_stamp_millis(std::chrono::system_clock::now());
    const fs::path final_path = folder / (kind + "_" + stamp + ".db");
    // The temporary file lies in the same folder so that the rename stays within one file system,
    // and list_copies passes over its extension.
    const fs::path temp_path = folder / (stamp + ".part");

    // A copy that fails is not left half-written under its temporary name:
    // nothing lists it, so nothing would ever remove it.
    auto give_up = [&temp_path] {
        std::error_code ignored;
        fs::remove(temp_path, ignored);
    };
    // VACUUM cannot run inside a transaction, so the shop's connection must have none open.
    // restore_copy therefore makes its copy before it begins one.
    try {
        const std::string into = temp_path.string();
        Statement vacuum(shop.database.get(), "VACUUM INTO ?1");
        bind_text(vacuum.get(), 1, into);
        step(vacuum.get());
    } catch (...) {
        give_up();
        throw;
    }
    std::error_code ec;
    fs::rename(temp_path, final_path, ec);
    if (ec) {
        give_up();
        throw Failure(error_text(ec));
    }
    // Cleared only once the copy has its final name; after a failure a "before-sync" copy is still
    // due.
    shop.copy_due = false;

    // The list is newest first, so each counter is the rank of a copy within its group. Daily,
    // manual and "before-restore" copies share one group: with 12, 8 and 1 of them, the oldest of
    // the 21 reaches 21, is over the limit of 20 and is removed.
    int before_sync = 0;
    int others = 0;
    for (const BackupEntry& copy : list_copies(shop.data_folder, shop.business)) {
        int& counter = copy.kind == "before-sync" ? before_sync : others;
        const int limit = copy.kind == "before-sync" ? kKeepBeforeSync : kKeepOthers;
        if (++counter <= limit) continue;
        // Compares the files themselves, not the spelling of their paths, so a relative or linked
        // path to the spare copy is recognised too.
        if (!spare.empty() && fs::equivalent(copy.path, spare, ec)) continue;
        fs::remove(copy.path, ec);  // a file that stays is counted next time
    }

    auto entry = describe_copy(final_path);
    if (!entry) throw Failure("The copy could not be read back.");
    return entry;
}

std::vector<BackupEntry> list_copies(const fs::path& data_folder, const std::string& business) {
    const fs::path folder = backups_folder(data_folder, business);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw Failure(error_text(ec));
    std::vector<BackupEntry> copies;
    // An error partway through ends the walk and the copies found so far are returned; only a
    // folder that cannot be opened is a failure.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        // A folder (or anything else) named like a copy is no copy.
        std::error_code type_ec;
        if (path.extension() != ".db" || !it->is_regular_file(type_ec)) continue;
        if (auto entry = describe_copy(path)) copies.push_back(std::move(*entry));
    }
    std::stable_sort(copies.begin(), copies.end(), compare_copies_newest_first);
    return copies;
}

std::optional<BackupEntry> describe_copy(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    BackupEntry e;
    e.name = path.filename().string();
    e.path = path.string();
    e.size = static_cast<std::uint64_t>(st.st_size);
    const auto underscore = e.name.find('_');
    if (underscore != std::string::npos) e.kind = e.name.substr(0, underscore);

    std::optional<std::time_t> instant;
    // In a "daily" name the "_" is at 5, so the name needs at least 5 + 1 + 15 = 21 characters.
    // Whatever follows those 15, such as the milliseconds, is not used for the time.
    if (underscore != std::string::npos && e.name.size() >= underscore + 1 + 15)
        instant = read_local_stamp(std::string_view(e.name).substr(underscore + 1, 15));
    // A name without a readable stamp falls back to the file's modification time, which
    // export_file sets for this purpose.
    e.created_at = format_utc(instant ? *instant : st.st_mtim.tv_sec, "%Y-%m-%dT%H:%M:%SZ");
    return e;
}

// The kind plays no part: "daily_20240310..." comes before "manual_20240309...". This relies on
// stamps whose text order is their time order. Two names without "_" count as equal, as a sort
// needs, and keep their order.
bool compare_copies_newest_first(const BackupEntry& a, const BackupEntry& b) {
    const auto ua = a.name.find('_');
    const auto ub = b.name.find('_');
    if (ua == std::string::npos) return false;  // keyless names come last
    if (ub == std::string::npos) return true;
    return std::string_view(a.name).substr(ua + 1) > std::string_view(b.name).substr(ub + 1);
}

namespace {

// Opens an existing file read-write (never creating it) and runs the quick
// check; the open connection is handed back when the answer is "ok".
Database open_if_sound(const fs::path& path) {
    // SQLite takes a zero-length file for a valid empty database, which would pass the quick
    // check, so size is tested first.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return {};
    try {
        Database db = open_database(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        {
            // The inner block ends this statement before the connection is handed back.
            Statement check(db.get(), "PRAGMA quick_check(1)");
            if (!step(check.get()) || column_text(check.get(), 0) != "ok") return {};
        }
        return db;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

bool file_is_sound(const fs::path& path) { return static_cast<bool>(open_if_sound(path)); }

bool copy_is_sound(const fs::path& path, const std::string& business) {
    Database db = open_if_sound(path);
    if (!db) return false;
    try {
        // A missing answer also differs from the expected id, so it is refused here too.
        if (query_integer(db.get(), "PRAGMA application_id") != kApplicationId) return false;
        auto binding = find_shop_binding(db.get());
        return binding && *binding == business;
    } catch (const std::exception&) {
        return false;
    }
}

// Each copy is opened and checked in turn until one passes, so with a list from list_copies the
// newest usable one is chosen, whatever its kind.
std::optional<BackupEntry> first_sound_copy(const std::vector<BackupEntry>& copies, const std::string& business) {
    for (const BackupEntry& copy : copies)
        if (copy_is_sound(copy.path, business)) return copy;
    return std::nullopt;
}

}  // namespace tillvane
