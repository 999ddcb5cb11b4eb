/*
 * Finds a command by name in a fixed table, reads its arguments from JSON, runs its body and turns
 * the result or any exception into an Answer. dispatch_command does this on a worker pool and
 * hands the Answer to a callback, while run_command does it on the calling thread; both go through
 * run. Argument errors start as BadArg in the small readers and gain the key and command name in
 * Args::read. read_call_json leaves a note of repeated member names in the parsed objects, which
 * read_op looks for. The table is constant, so pointers into it stay valid on every thread.
 */
#include "dispatcher.h"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "commands.h"
#include "failure.h"

namespace tillvane {

namespace {

using json = nlohmann::json;

// The JSON reader's description of a value of the wrong type.
std::string unexpected(const json& v) {
    // Scalars are quoted with their value, while arrays and objects are only named, so a large
    // argument does not end up in the error message.
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// Carries only the reason a value was refused. The readers know neither key nor command, so
// Args::read catches this and adds both.
struct BadArg : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The number 5 where text is wanted gives "invalid type: integer `5`, expected a string".
std::string type_error(const json& v, std::string_view expected) {
    return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string read_text(const json& v) {
    if (!v.is_string()) throw BadArg(type_error(v, "a string"));
    return v.get<std::string>();
}

// Null becomes nothing; any other value that is not a string is still refused.
std::optional<std::string> read_optional_text(const json& v) {
    if (v.is_null()) return std::nullopt;
    return read_text(v);
}

Op read_op(const json& v) {
    if (!v.is_object()) throw BadArg(type_error(v, "struct Op"));
    // Repeats are looked for first, because the parsed object keeps one value per name and would
    // otherwise pass as complete. Repeats of names other than these four are ignored.
    if (auto repeated = v.find(kRepeatedMembers); repeated != v.end())
        for (const json& name : *repeated)
            for (const char* field : {"coll", "key", "value", "date"})
                if (name == field) throw BadArg(std::string("duplicate field `") + field + "`");
    Op op;
    // Both required names are checked before either is read, so a missing "key" is reported ahead
    // of a "coll" of the wrong type.
    for (const char* field : {"coll", "key"})
        if (!v.contains(field)) throw BadArg(std::string("missing field `") + field + "`");
    op.coll = read_text(v.at("coll"));
    op.key = read_text(v.at("key"));
    // An absent "value" and a null one both leave op.value empty, which makes the write a
    // deletion.
    if (auto it = v.find("value"); it != v.end()) op.value = read_optional_text(*it);
    if (auto it = v.find("date"); it != v.end()) op.date = read_optional_text(*it);
    return op;
}

std::vector<Op> read_ops(const json& v) {
    if (!v.is_array()) throw BadArg(type_error(v, "a sequence"));
    std::vector<Op> ops;
    ops.reserve(v.size());
    // The order of the list is kept, and one bad item refuses the whole batch before any write is
    // made.
    for (const json& item : v) ops.push_back(read_op(item));
    return ops;
}

// Reads the named arguments of one call, in the command's own order; the first
// that cannot be read fails the call before the body runs.
class Args {
public:
    // Keeps a reference, so the call must outlive this object; run builds it on the stack for the
    // length of one command.
    Args(const Call& call) : call_(call) {}

    std::string text(const char* key) { return read(key, read_text); }
    // The key itself must still be present: read refuses a missing one before the reader sees it,
    // so "no value" has to be sent as null.
    std::optional<std::string> optional_text(const char* key) { return read(key, read_optional_text); }
    std::vector<Op> ops(const char* key) { return read(key, read_ops); }

private:
    // The return type follows the reader, so one template serves text, optional text and lists of
    // writes.
    template <typename Reader>
    auto read(const char* key, Reader reader) -> decltype(reader(json())) {
        const std::string& command = call_.name;
        auto invalid = [&](const std::string& reason) {
            return Failure("invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason);
        };
        if (call_.bytes)
            throw invalid("command " + command + " expected a value for key " + key +
                          " but the IPC call used a bytes payload");
        if (!call_.args.is_object() || !call_.args.contains(key))
            throw invalid("command " + command + " missing required key " + key);
        try {
            return reader(call_.args.at(key));
        } catch (const BadArg& e) {
            // Only BadArg is reworded here; other exceptions pass on to run with their own
            // message.
            throw invalid(e.what());
        }
    }

    const Call& call_;
};

using Body = nlohmann::ordered_json (*)(Host&, Args&);
// A body that answers its value as JSON text it wrote itself.
using TextBody = std::string (*)(Host&, Args&);

// An entry sets either body or text_body. Entries with a text_body leave body null, so run has to
// test text_body first.
struct Command {
    std::string_view name;
    Body body;
    TextBody text_body = nullptr;
};

// The command table; each entry reads its arguments in table order.
constexpr std::array<Command, 20> kCommands{{
    {"db_open", [](Host& h, Args& a) { return db_open(h, a.text("business")); }},
    {"db_get", [](Host& h, Args& a) {
         // Arguments are read into locals one by one because C++ leaves the evaluation order of
         // function arguments open; read inside the call, two bad arguments could be reported in
         // either order.
         auto coll = a.text("coll");
         auto key = a.text("key");
         return db_get(h, coll, key);
     }},
    {"db_all", nullptr, [](Host& h, Args& a) { return db_all(h, a.text("coll")); }},
    {"db_range", nullptr,
     [](Host& h, Args& a) {
         auto coll = a.text("coll");
         auto from = a.text("from");
         auto to = a.text("to");
         return db_range(h, coll, from, to);
     }},
    {"db_batch", [](Host& h, Args& a) { return db_batch(h, a.ops("ops")); }},
    {"db_forget", [](Host& h, Args& a) { return db_forget(h, a.text("business")); }},
    {"db_backups", [](Host& h, Args& a) { return db_backups(h, a.text("business")); }},
    {"db_backup", [](Host& h, Args& a) {
         auto business = a.text("business");
         auto kind = a.text("kind");
         return db_backup(h, business, kind);
     }},
    {"db_backup_export", [](Host& h, Args& a) { return db_backup_export(h, a.text("path")); }},
    {"db_backup_check", [](Host& h, Args& a) {
         auto business = a.text("business");
         // A null path makes the body ask for a file with a dialog.
         auto path = a.optional_text("path");
         return db_backup_check(h, business, path);
     }},
    {"db_restore", [](Host& h, Args& a) {
         auto business = a.text("business");
         auto path = a.text("path");
         return db_restore(h, business, path);
     }},
    {"save_file", [](Host& h, Args& a) {
         auto name = a.text("name");
         auto base64 = a.text("base64");
         return save_file(h, name, base64);
     }},
    {"open_url", [](Host& h, Args& a) { return open_url(h, a.text("url")); }},
    {"set_date_format", [](Host& h, Args& a) { return set_date_format(h, a.text("format")); }},
    {"printers", [](Host& h, Args&) { return printers(h); }},
    {"print_raw", [](Host& h, Args& a) {
         auto printer = a.text("printer");
         auto title = a.text("title");
         auto base64 = a.text("base64");
         return print_raw(h, printer, title, base64);
     }},
    {"update_check", [](Host& h, Args& a) { return update_check(h, a.text("server")); }},
    {"update_install", [](Host& h, Args&) { return update_install(h); }},
    {"token_get", [](Host& h, Args&) { return token_get(h); }},
    {"token_set", [](Host& h, Args& a) { return token_set(h, a.optional_text("token")); }},
}};

// Exact match, first by length (6 to 16 characters), then byte for byte.
const Command* find_command(std::string_view name) {
    // The bounds fit the present table, from "db_get" (6) to "db_backup_export" (16). A command
    // with a name outside them would not be found until they are widened.
    if (name.size() < 6 || name.size() > 16) return nullptr;
    for (const Command& c : kCommands)
        if (c.name.size() == name.size() && c.name == name) return &c;
    return nullptr;
}

// No exception from reading arguments or from the body leaves this function, which matters on a
// pool thread, where nothing above would handle it.
Answer run(Host& host, const Command& command, const Call& call) {
    try {
        Args args(call);
        if (command.text_body) return Answer::written(command.text_body(host, args));
        return Answer::success(command.body(host, args));
    } catch (const std::exception& e) {
        return Answer::failure(e.what());
    } catch (...) {
        return Answer::failure("The command failed unexpectedly.");
    }
}

// The worker pool, created on first use and kept for the process's life.
asio::thread_pool& pool() {
    // Never deleted on purpose: the pool's destructor would join its threads at exit and so wait
    // for a command still running. Commands may run side by side, so shared state in Host needs
    // its own locking.
    static auto* p = new asio::thread_pool();
    return *p;
}

}  // namespace

nlohmann::json read_call_json(std::string_view text) {
    // The names met so far in each object being read, and those met twice.
    struct Members {
        std::unordered_set<std::string> seen;
        nlohmann::json repeated = nlohmann::json::array();
    };
    // A stack with the innermost object last, so that the same name in a nested object and in its
    // parent does not count as a repeat.
    std::vector<Members> open;
    using json = nlohmann::json;
    return json::parse(text, [&open](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open.emplace_back(); break;
            case json::parse_event_t::key:
                if (!open.back().seen.insert(parsed.get<std::string>()).second) open.back().repeated.push_back(parsed);
                break;
            case json::parse_event_t::object_end:
                // Added at the end of the object, when it is complete. {"coll":"a","coll":"b"}
                // gains a kRepeatedMembers entry holding ["coll"]; an object without repeats is
                // left as it was.
                if (!open.back().repeated.empty()) parsed[kRepeatedMembers] = std::move(open.back().repeated);
                open.pop_back();
                break;
            default: break;
        }
        // True keeps the value; false would drop it from the result.
        return true;
    });
}

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Command& c : kCommands) names.push_back(c.name);
    return names;
}

// For an unknown name it returns false and reply is never called. Otherwise it returns at once and
// reply runs later on a pool thread. The host is held by reference and must outlive the work,
// while call and reply are moved into it.
bool dispatch_command(Host& host, Call call, Reply reply) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    asio::post(pool(), [&host, command, call = std::move(call), reply = std::move(reply)]() {
        reply(run(host, *command, call));
    });
    return true;
}

// Blocks until the body is done, and reports an unknown name as a failed Answer instead of a false
// return.
Answer run_command(Host& host, const Call& call) {
    const Command* command = find_command(call.name);
    if (!command) return Answer::failure("Command " + call.name + " not found");
    return run(host, *command, call);
}

}  // namespace tillvane
