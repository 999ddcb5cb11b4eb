#pragma once
// Copies of a shop file in "backups/{business}" under the application data
// folder, named "{kind}_{stamp}.db" with the local time they were made.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state.h"

namespace tillvane {

inline constexpr std::array<std::string_view, 4> kCopyKinds{"daily", "manual", "before-sync", "before-restore"};
// Pruning keeps the newest of each group.
inline constexpr int kKeepBeforeSync = 10;
inline constexpr int kKeepOthers = 20;

struct BackupEntry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::string created_at;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
    std::string kind;        // the name before its first "_"; empty without one
};

// Keys in the order "name", "path", "size", "created_at", "kind".
nlohmann::ordered_json backup_entry_json(const BackupEntry& entry);

// The shop's copy folder, created with its parents when missing.
std::filesystem::path backups_folder(const std::filesystem::path& data_folder, const std::string& business);

// Writes a compacted copy of the open shop with VACUUM INTO under a ".part"
// name, gives it its final name, clears copy_due and prunes. Nothing when a
// "before-sync" copy is not due. The caller holds the Open lock. A `spare`
// copy (the one a restore is about to read) is counted but never pruned.
std::optional<BackupEntry> make_copy(OpenShop& shop, const std::string& kind,
                                     const std::filesystem::path& spare = {});

// The shop's copies, newest first.
std::vector<BackupEntry> list_copies(const std::filesystem::path& data_folder, const std::string& business);

// Nothing when the file's metadata cannot be read.
std::optional<BackupEntry> describe_copy(const std::filesystem::path& path);

// Newest first by the name after its first "_"; names without one last.
bool compare_copies_newest_first(const BackupEntry& a, const BackupEntry& b);

// A non-empty SQLite file that opens read-write without being created and
// whose quick check answers "ok"; never a failure.
bool file_is_sound(const std::filesystem::path& path);

// A copy that may take a damaged shop file's place: sound, a shop file of this
// program, and bound to `business`.
bool copy_is_sound(const std::filesystem::path& path, const std::string& business);

// The first copy of the list, in list order, that may take the place of the
// damaged file of `business`.
std::optional<BackupEntry> first_sound_copy(const std::vector<BackupEntry>& copies, const std::string& business);

}  // namespace tillvane
