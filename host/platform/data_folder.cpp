#include "platform/data_folder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tillvane {

std::filesystem::path app_data_folder(std::string_view identifier) {
    namespace fs = std::filesystem;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    std::string home_dir = home && *home ? home : "";
    if (home_dir.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home_dir = pw->pw_dir;
    }
    return fs::path(home_dir) / ".local" / "share" / identifier;
}

}  // namespace tillvane
