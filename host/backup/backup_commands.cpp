// The five commands over the copies of the shop file. No dialog is ever shown
// while the Open lock is held, so a dialog left open stops no other command
// and no hourly copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "backup/check.h"
#include "backup/copies.h"
#include "backup/restore.h"
#include "commands.h"
#include "failure.h"
#include "store/shop_file.h"
#include "store/sql.h"

namespace tillvane {

namespace fs = std::filesystem;

namespace {

const std::vector<FileFilter> kBackupFilter{{"Backup", {"*.db"}}};

// The open shop, when it is the one the call names.
OpenShop& named_shop(Open& open, const std::string& business) {
    if (!open.shop) throw Failure(kNoShopOpen);
    if (open.shop->business != business) throw Failure("Another shop is open.");
    return *open.shop;
}

// "%Y-%m-%dT%H:%M:%SZ" back to its instant.
std::optional<std::time_t> read_utc(const std::string& text) {
    std::tm t{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
    if (!end || *end) return std::nullopt;
    return timegm(&t);
}

// Copies `from` to `to` through "{to}.part", so that an interrupted export
// never leaves a half file under the chosen name. The result carries `made`
// as its modification time: an exported name holds no "_", so a later check
// can only tell when the copy was made from that time.
void export_file(const fs::path& from, const fs::path& to, std::optional<std::time_t> made) {
    const fs::path part = to.string() + ".part";
    std::error_code ec;
    auto give_up = [&](int err) {
        std::error_code ignored;
        fs::remove(part, ignored);
        fail_os(err);
    };
    if (!fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec)) give_up(ec.value());

    const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) give_up(errno);
    struct timespec times[2];
    if (made) {
        times[0] = times[1] = {*made, 0};
    } else {
        struct stat st;
        if (::stat(from.c_str(), &st) != 0) {
            const int err = errno;
            ::close(fd);
            give_up(err);
        }
        times[0] = times[1] = st.st_mtim;
    }
    if (::futimens(fd, times) != 0 || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        give_up(err);
    }
    ::close(fd);
    if (::rename(part.c_str(), to.c_str()) != 0) give_up(errno);
}

}  // namespace

json db_backups(Host& host, const std::string& business) {
    json list = json::array();
    for (const BackupEntry& entry : list_copies(host.data_folder(), business)) list.push_back(backup_entry_json(entry));
    return list;
}

json db_backup(Host& host, const std::string& business, const std::string& kind) {
    std::lock_guard lock(host.open.mutex);
    OpenShop& shop = named_shop(host.open, business);
    auto entry = make_copy(shop, kind);
    return entry ? json(backup_entry_json(*entry)) : json(nullptr);
}

json db_backup_export(Host& host, const std::string& path) {
    std::string business;
    {
        std::lock_guard lock(host.open.mutex);
        if (!host.open.shop) throw Failure(kNoShopOpen);
        business = host.open.shop->business;
    }
    std::optional<BackupEntry> copy;
    for (BackupEntry& entry : list_copies(host.data_folder(), business))
        if (entry.path == path) {
            copy = std::move(entry);
            break;
        }
    if (!copy) throw Failure("This copy was not found.");

    std::string proposed = "tillvane-" + copy->name;
    std::replace(proposed.begin(), proposed.end(), '_', '-');
    const auto chosen = host.dialogs.save_file(proposed, kBackupFilter);
    if (!chosen) return false;
    export_file(copy->path, *chosen, read_utc(copy->created_at));
    return true;
}

json db_backup_check(Host& host, const std::string& business, const std::optional<std::string>& path) {
    std::optional<std::string> file = path;
    if (!file) {
        file = host.dialogs.open_file(kBackupFilter);
        if (!file) return nullptr;
    }
    std::lock_guard lock(host.open.mutex);
    return backup_check_json(check_copy_file(named_shop(host.open, business), *file));
}

json db_restore(Host& host, const std::string& business, const std::string& path) {
    std::lock_guard lock(host.open.mutex);
    restore_copy(named_shop(host.open, business), path);
    return nullptr;
}

}  // namespace tillvane
