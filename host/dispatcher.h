#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"

namespace tillvane {

// What a command answers: a JSON value, or a message text that rejects the
// page's promise.
struct Answer {
    bool ok = true;
    nlohmann::ordered_json value;
    std::string error;
    // When not empty, the value already written as JSON text (and `value`
    // is null): long lists of records are written straight from their rows.
    std::string text;

    static Answer success(nlohmann::ordered_json v) { return Answer{true, std::move(v), {}, {}}; }
    static Answer failure(std::string text) { return Answer{false, nullptr, std::move(text), {}}; }
    static Answer written(std::string json_text) { return Answer{true, nullptr, {}, std::move(json_text)}; }
};

// One call from the page: the command name and its one JSON object of named
// arguments; `bytes` marks a call that carried a raw bytes payload instead.
struct Call {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    bool bytes = false;
};

// Reads the JSON text of a call (the message, or its arguments) as the
// commands expect it: a member given twice in an object keeps its last value,
// as JSON readers do, but is noted in the object (under kRepeatedMembers), so
// that a write whose member was given twice is refused rather than taken as
// the last one. Throws the JSON reader's error.
nlohmann::json read_call_json(std::string_view text);
// Starts with a NUL character, so that no real member is taken for it.
inline const std::string kRepeatedMembers("\0repeated", 9);

// Called exactly once, on a worker thread, with the command's answer.
using Reply = std::function<void(Answer)>;

// Matches the name against the 20 commands. A known name starts one task on
// the worker pool and returns true at once; an unknown one returns false and
// the reply is never called.
bool dispatch_command(Host& host, Call call, Reply reply);

// Runs a command's task on the calling thread (for tests and tools).
Answer run_command(Host& host, const Call& call);

// Whether `name` is one of the 20 commands.
bool is_command(std::string_view name);
// The names of the 20 commands, in table order.
std::vector<std::string_view> command_names();

}  // namespace tillvane
