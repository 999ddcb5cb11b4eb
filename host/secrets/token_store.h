#pragma once
// The signed-in shop's bearer token, kept out of the web view's storage: in
// the default collection of the desktop's Secret Service, or, where no service
// can be used without a prompt (none runs, its default collection is locked or
// missing, it fails or does not answer within a few seconds), in a file of the
// application data folder that only this user can read. No call waits longer.
#include <filesystem>
#include <optional>
#include <string>

namespace tillvane {

// The fallback file, "{data folder}/session-token".
std::filesystem::path token_file(const std::filesystem::path& data_folder);

// `app` is the application identifier, the one attribute of the stored item.
std::optional<std::string> load_token(const std::filesystem::path& data_folder, const std::string& app);
// Without a token the stored one is removed.
void save_token(const std::filesystem::path& data_folder, const std::string& app,
                const std::optional<std::string>& token);

}  // namespace tillvane
