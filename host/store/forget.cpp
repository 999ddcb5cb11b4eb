// db_forget: removes one shop's files and copies from this computer, but only
// when its file holds no writes still waiting to be uploaded.
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "backup/copies.h"
#include "commands.h"
#include "failure.h"
#include "store/shop_file.h"
#include "store/sql.h"

namespace tillvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWritesWaiting = "Some bills have not been uploaded yet, so this shop's data was kept.";

// The number of waiting writes in an existing shop file, read on a connection
// of its own. Any failure to open or count is thrown with SQLite's message:
// a file that cannot be read may still hold bills that never reached the
// server, so it is kept rather than deleted unseen.
std::int64_t waiting_writes(const fs::path& file) {
    Database db = open_database(file, kShopOpenFlags);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    Statement count(db.get(), "SELECT COUNT(*) FROM records WHERE coll = 'outbox'");
    if (!step(count.get())) throw Failure("The shop file could not be counted.");
    return sqlite3_column_int64(count.get(), 0);
}

}  // namespace

json db_forget(Host& host, const std::string& business) {
    std::lock_guard lock(host.open.mutex);
    if (host.open.shop && host.open.shop->business == business) host.open.shop.reset();

    const fs::path& data_folder = host.data_folder();
    check_shop_id(business);
    const fs::path file = shop_file_path(data_folder, business);

    // Looked for first: the shop file's open flags would create a missing one.
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
        if (waiting_writes(file) > 0) throw Failure(kWritesWaiting);
    } else if (errno != ENOENT) {
        fail_os(errno);  // it may exist: nothing is deleted unseen
    }

    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path path = file.string() + suffix;
        if (::stat(path.c_str(), &st) != 0) continue;
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) throw Failure(error_text(ec));
    }

    const fs::path copies = backups_folder(data_folder, business);
    std::error_code ec;
    fs::remove_all(copies, ec);
    if (ec) throw Failure(error_text(ec));
    return nullptr;
}

}  // namespace tillvane
