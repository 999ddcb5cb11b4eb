/*
 * Tries the environment first and the password database last, putting each candidate through the
 * same check; it creates nothing on disk.
 */
#include "platform/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tillvane {

namespace fs = std::filesystem;

namespace {

// Takes null, so getenv results can be passed unchecked.
bool absolute(const char* name) { return name && *name && fs::path(name).is_absolute(); }

}  // namespace

DataFolder app_data_folder(std::string_view identifier) {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); absolute(xdg)) return fs::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    if (!absolute(home)) {
        // The entry is getpwuid's static storage, not to be freed.
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!absolute(home)) return DataFolder::none(kNoDataFolder);
    return fs::path(home) / ".local" / "share" / identifier;
}

}  // namespace tillvane
