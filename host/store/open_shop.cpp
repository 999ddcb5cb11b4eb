// db_open: opens (or creates) one shop's file, sets a damaged file aside and
// puts the newest sound copy in its place, then keeps the shop open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "backup/auto_copy.h"
#include "backup/copies.h"
#include "commands.h"
#include "failure.h"
#include "store/shop_file.h"
#include "store/sql.h"

namespace tillvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetAsideNotice =
    "The shop file on this computer was damaged and has been set aside. Your online records will be downloaded "
    "again.";

// Byte for byte, flushed to the disk before SQLite takes the file over. A
// half-written file is removed so that the next opening does not take it for
// a damaged shop file.
void copy_into_place(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, ec)) {
        std::error_code ignored;
        if (ec.value() != EEXIST) fs::remove(to, ignored);
        throw Failure(error_text(ec));
    }
    const int fd = ::open(to.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        fs::remove(to, ec);
        fail_os(err);
    }
    ::close(fd);
}

// Sets the damaged file aside and brings in the newest sound copy; answers
// the notice for the interface's storage banner.
std::string recover(const fs::path& data_folder, const fs::path& file, const std::string& business) {
    set_damaged_file_aside(file, business);
    const auto copy = first_sound_copy(list_copies(data_folder, business), business);
    if (!copy) return kSetAsideNotice;
    copy_into_place(copy->path, file);
    return "The shop file on this computer was damaged. The copy from " + copy->created_at +
           " is now in use. Check the latest bills. The damaged file was kept.";
}

}  // namespace

json db_open(Host& host, const std::string& business) {
    std::lock_guard lock(host.open.mutex);
    host.open.shop.reset();  // a failed opening leaves no shop open, not even the earlier one

    const fs::path& data_folder = host.data_folder();
    check_shop_id(business);
    std::error_code ec;
    fs::create_directories(shops_folder(data_folder), ec);
    if (ec) throw Failure(error_text(ec));
    const fs::path file = shop_file_path(data_folder, business);

    std::optional<std::string> notice;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && shop_file_damaged(file))
        notice = recover(data_folder, file, business);

    Database db = open_shop_connection(file);
    auto binding = find_shop_binding(db.get());
    if (!binding)
        write_shop_binding(db.get(), business);
    else if (*binding != business)
        throw Failure(kOtherShopFile);
    if (notice) exec(db.get(), "DELETE FROM records WHERE coll = 'meta' AND key = 'cursors'");

    OpenShop shop{business, data_folder, std::move(db), true};
    try {
        daily_copy(shop);
    } catch (...) {
        // The shop opens whatever became of its copy.
    }
    host.open.shop.emplace(std::move(shop));
    return notice ? json(*notice) : json(nullptr);
}

}  // namespace tillvane
