#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "host.h"

namespace tillvane {

// What a command answers: a JSON value, or a message text that rejects the
// page's promise.
struct Answer {
    bool ok = true;
    nlohmann::ordered_json value;
    std::string error;

    static Answer success(nlohmann::ordered_json v) { return Answer{true, std::move(v), {}}; }
    static Answer failure(std::string text) { return Answer{false, nullptr, std::move(text)}; }
};

// One call from the page: the command name and its one JSON object of named
// arguments; `bytes` marks a call that carried a raw bytes payload instead.
struct Call {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    bool bytes = false;
};

// Called exactly once, on a worker thread, with the command's answer.
using Reply = std::function<void(Answer)>;

// Matches the name against the 17 commands. A known name starts one task on
// the worker pool and returns true at once; an unknown one returns false and
// the reply is never called.
bool dispatch_command(Host& host, Call call, Reply reply);

// Runs a command's task on the calling thread (for tests and tools).
Answer run_command(Host& host, const Call& call);

// Whether `name` is one of the 17 commands.
bool is_command(std::string_view name);

}  // namespace tillvane
