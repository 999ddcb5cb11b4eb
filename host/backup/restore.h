#pragma once
// Restoring a copy into the open shop: the copy's records replace the shop's
// inside one transaction, but what exists only on this computer and has not
// been uploaded yet is kept.
#include <filesystem>
#include <string>

#include "state.h"

namespace tillvane {

// Run on the shop's connection with the copy attached as "old". Kept from the
// present file: every "meta", "outbox" and "held" record and every record
// whose JSON marks it pending. The offline bill counter takes the greater of
// both sides, and the sync cursors go so that the next sync downloads all.
inline constexpr const char* kRestoreBatch =
    "CREATE TEMP TABLE stay AS SELECT * FROM main.records WHERE coll IN ('meta', 'outbox', 'held') OR "
    "(json_valid(value) AND json_extract(value, '$.pending') = 1);\n"
    "DELETE FROM main.records;\n"
    "INSERT INTO main.records SELECT * FROM old.records;\n"
    "INSERT OR REPLACE INTO main.records SELECT * FROM stay WHERE NOT (coll = 'meta' AND key = 'offline_count');\n"
    "INSERT OR REPLACE INTO main.records\n"
    "SELECT 'meta', 'offline_count', NULL, CAST(MAX(CAST(value AS INTEGER)) AS TEXT) FROM\n"
    "(SELECT value FROM stay WHERE coll = 'meta' AND key = 'offline_count' UNION ALL SELECT value FROM old.records "
    "WHERE coll = 'meta' AND key = 'offline_count')\n"
    "HAVING COUNT(*) > 0;\n"
    "DELETE FROM main.records WHERE coll = 'meta' AND key = 'cursors';\n"
    "DROP TABLE stay;";

// The SQLite URI that opens `path` read-only and never creates it.
std::string read_only_uri(const std::filesystem::path& path);

// Checks the copy, makes a "before-restore" copy (never pruning the copy being
// restored), then merges the copy's records in. Throws the failing step's
// message; the shop's records are unchanged by a failure. The caller holds the
// Open lock.
void restore_copy(OpenShop& shop, const std::filesystem::path& path);

}  // namespace tillvane
