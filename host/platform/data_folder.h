#pragma once
#include <filesystem>
#include <string_view>

namespace tillvane {

// The per-user application data folder: $XDG_DATA_HOME/{identifier}, or
// ~/.local/share/{identifier} when XDG_DATA_HOME is unset or not absolute.
std::filesystem::path app_data_folder(std::string_view identifier);

}  // namespace tillvane
