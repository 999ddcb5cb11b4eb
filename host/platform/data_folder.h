#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tillvane {

// The per-user application data folder, or why there is none. Only an
// absolute folder is ever given: a relative one would put the shop files
// wherever the program happened to be started.
struct DataFolder {
    std::filesystem::path path;  // absolute; empty when there is none
    std::string failure;         // the reason, when there is none

    DataFolder() = default;
    DataFolder(std::filesystem::path folder) : path(std::move(folder)) {}  // a known folder
    DataFolder(const char* folder) : path(folder) {}
    static DataFolder none(std::string reason) {
        DataFolder d;
        d.failure = std::move(reason);
        return d;
    }
};

inline constexpr const char* kNoDataFolder =
    "The folder for this app's data is unknown: neither XDG_DATA_HOME nor HOME names an absolute folder.";

// $XDG_DATA_HOME/{identifier}, else {home}/.local/share/{identifier}, where
// home is $HOME or else the user's entry in the password database; names that
// are not absolute are passed over, and with none left there is no folder.
DataFolder app_data_folder(std::string_view identifier);

}  // namespace tillvane
