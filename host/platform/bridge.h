#pragma once
#include <optional>
#include <string_view>

#include "config.h"
#include "dispatcher.h"

namespace tillvane {

// The framework's side of one call, after its channel key was checked:
// commands of the framework's own sets ("plugin:{set}|{command}") are checked
// against the window's capability, everything else goes to the program's
// dispatcher. The reply is called exactly once, on a worker thread for a
// dispatched command and on the calling thread for a refusal.
void handle_call(Host& host, std::string_view window, Call call, Reply reply);

// Reads one message from the page: {"key", "cmd", "args", "bytes"}. A message
// that is not such an object or lacks this start's key is not a call at all:
// it gets no answer.
std::optional<Call> read_page_message(std::string_view text, std::string_view key);

// Whether the window's capability grants the framework command `name`.
bool acl_allows(const Capability& capability, std::string_view window, std::string_view name);

}  // namespace tillvane
