#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"

namespace tillvane {

// Answers keep their keys in the order the body wrote them (BackupEntry and
// BackupCheck have a fixed key order).
using json = nlohmann::ordered_json;

// One write of a db_batch call; without a value the record is deleted.
struct Op {
    std::string coll;
    std::string key;
    std::optional<std::string> value;
    std::optional<std::string> date;
};

// The command bodies. Each answers its JSON value or throws Failure (or a
// std::exception whose what() is a library's own message).
json db_open(Host& host, const std::string& business);
json db_get(Host& host, const std::string& coll, const std::string& key);
// db_all and db_range answer their JSON array of value texts as written text.
std::string db_all(Host& host, const std::string& coll);
std::string db_range(Host& host, const std::string& coll, const std::string& from, const std::string& to);
json db_batch(Host& host, const std::vector<Op>& ops);
json db_forget(Host& host, const std::string& business);
json db_backups(Host& host, const std::string& business);
json db_backup(Host& host, const std::string& business, const std::string& kind);
json db_backup_export(Host& host, const std::string& path);
json db_backup_check(Host& host, const std::string& business, const std::optional<std::string>& path);
json db_restore(Host& host, const std::string& business, const std::string& path);
json save_file(Host& host, const std::string& name, const std::string& base64);
json open_url(Host& host, const std::string& url);
json set_date_format(Host& host, const std::string& format);
json printers(Host& host);
json print_raw(Host& host, const std::string& printer, const std::string& title, const std::string& base64);
json update_check(Host& host, const std::string& server);
json update_install(Host& host);

// The token store beside them: the signed-in shop's bearer token, kept out of
// the page's own storage. token_set without a token removes it.
json token_get(Host& host);
json token_set(Host& host, const std::optional<std::string>& token);

// The answer of a command body that is not built yet.
inline constexpr const char* kNotAvailable = "This command is not available yet.";

}  // namespace tillvane
