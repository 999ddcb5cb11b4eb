#pragma once
// Checking a file before it is offered for a restore: that it is a shop file
// of this program, not from a newer version, intact and bound to the open
// shop, and what it holds.
#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "state.h"

namespace tillvane {

inline constexpr const char* kNotABackup = "This file is not a backup made by this app.";
inline constexpr const char* kNewerBackup = "This backup was made by a newer version of the app. Update the app first.";
inline constexpr const char* kDamagedBackup = "This backup file is damaged and cannot be used.";
inline constexpr const char* kOtherShopBackup = "This backup belongs to another shop.";

struct BackupCheck {
    std::string path;
    std::string created_at;  // as describe_copy gives it; empty when it cannot
    std::int64_t products = 0;
    std::int64_t customers = 0;
    std::int64_t sales = 0;
    std::int64_t waiting = 0;  // "outbox" records of every state; "held" ones are not counted
};

// Keys in the order "path", "created_at", "products", "customers", "sales",
// "waiting".
nlohmann::ordered_json backup_check_json(const BackupCheck& check);

// Reads the file through its own read-only connection and never changes it or
// the open shop. Throws one of the messages above, or SQLite's own message
// when a count fails. The caller holds the Open lock.
BackupCheck check_copy_file(const OpenShop& shop, const std::filesystem::path& path);

}  // namespace tillvane
