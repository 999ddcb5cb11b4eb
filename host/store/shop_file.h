#pragma once
// The shop file: one SQLite file per shop in "shops/{business}.db" under the
// application data folder, its schema, its binding to one shop id and the
// health test that tells real damage from a file that merely cannot be used.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "state.h"

namespace tillvane {

// Marks a file as a shop file of this program.
inline constexpr int kApplicationId = 1178944834;
inline constexpr int kBusyTimeoutMs = 10000;
// Read-write, created when missing, URI names allowed, no per-connection mutex
// (every use of the connection is serialised by the Open lock).
inline constexpr int kShopOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Run on every open, not only when the file is new.
inline constexpr const char* kSchemaBatch =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = FULL;\n"
    "PRAGMA application_id = 1178944834;\n"
    "CREATE TABLE IF NOT EXISTS records (coll TEXT NOT NULL, key TEXT NOT NULL, date TEXT, value TEXT NOT NULL, "
    "PRIMARY KEY (coll, key)) WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS records_date ON records (coll, date) WHERE date IS NOT NULL;\n"
    "CREATE TABLE IF NOT EXISTS info (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "PRAGMA user_version = 1;";

inline constexpr const char* kInvalidShopId = "This shop id is not valid.";
inline constexpr const char* kOtherShopFile = "This file belongs to another shop.";
inline constexpr const char* kNoShopOpen = "No shop is open.";

// Exactly 36 bytes, each a hexadecimal digit or "-"; throws kInvalidShopId.
void check_shop_id(std::string_view id);

std::filesystem::path shops_folder(const std::filesystem::path& data_folder);
std::filesystem::path shop_file_path(const std::filesystem::path& data_folder, const std::string& business);

void write_shop_binding(sqlite3* db, const std::string& business);
// The shop id the file is bound to, or nothing when it has no binding row.
std::optional<std::string> find_shop_binding(sqlite3* db);
// As find_shop_binding, but a file without the row is a failure.
std::string read_shop_binding(sqlite3* db);

// Opens a shop file with the shop file's flags and busy timeout and runs the
// schema batch.
Database open_shop_connection(const std::filesystem::path& file);

// Whether an existing file is damaged. Only real damage counts: SQLite reports
// corruption or "not a database", the quick check answers anything but "ok",
// or the file is empty (SQLite reads a 0-byte file as a sound empty one). A
// file that is busy, locked or cannot be read is not damaged: that throws the
// failure's text instead, so the file is left where it is.
bool shop_file_damaged(const std::filesystem::path& file, int busy_timeout_ms = kBusyTimeoutMs);

// Sets a damaged shop file aside as "{business}.damaged-{stamp}.db" with its
// side files and returns the new path. The "-wal" goes first: a log left
// beside the file's replacement would be replayed into it. A free name is
// chosen and never replaces an earlier damaged file of the same stamp.
std::filesystem::path set_damaged_file_aside(const std::filesystem::path& file, const std::string& business);

}  // namespace tillvane
