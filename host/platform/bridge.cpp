/*
 * Checks what the page sends and routes it. A message becomes a Call only if it parses and carries
 * the expected key. handle_call then splits by name: "plugin:" names are refused whatever the
 * access list says, which only changes the wording, and other names go to the dispatcher. Refusals
 * are replied on the calling thread, a known command's answer from a worker.
 */
#include "platform/bridge.h"

#include <algorithm>
#include <string>

namespace tillvane {

namespace {

// "plugin:dialog|open" belongs to the set "dialog".
std::string_view plugin_of(std::string_view name) {
    // The name must start with the prefix, as remove_prefix is undefined beyond the view's length;
    // without a "|" the whole rest is returned.
    name.remove_prefix(std::string_view("plugin:").size());
    return name.substr(0, name.find('|'));
}

bool is_framework_command(std::string_view name) { return name.starts_with("plugin:"); }

}  // namespace

std::optional<Call> read_page_message(std::string_view text, std::string_view key) {
    nlohmann::json message;
    try {
        message = read_call_json(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An empty expected key accepts nothing, not even a message whose own key is empty.
    if (!message.is_object() || key.empty()) return std::nullopt;
    const auto k = message.find("key");
    const auto cmd = message.find("cmd");
    if (k == message.end() || !k->is_string() || k->get<std::string>() != key) return std::nullopt;
    if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
    Call call;
    call.name = cmd->get<std::string>();
    // Taken whatever its type; Args::read refuses a non-object once a command asks for an
    // argument.
    if (auto args = message.find("args"); args != message.end()) call.args = *args;
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_boolean()) call.bytes = *bytes;
    return call;
}

bool acl_allows(const Capability& capability, std::string_view window, std::string_view name) {
    if (std::find(capability.windows.begin(), capability.windows.end(), window) == capability.windows.end())
        return false;
    const std::string_view plugin = plugin_of(name);
    // The core sets are named "core:{plugin}:default"; no other facility's set
    // (dialog, opener, updater) is ever granted to the page.
    const std::string granted = "core:" + std::string(plugin) + ":default";
    return !plugin.empty() &&
           std::find(capability.permissions.begin(), capability.permissions.end(), granted) !=
               capability.permissions.end();
}

void handle_call(Host& host, std::string_view window, Call call, Reply reply) {
    if (is_framework_command(call.name)) {
        if (!acl_allows(host.config.capability, window, call.name)) {
            reply(Answer::failure("Command " + call.name + " not allowed by ACL"));
            return;
        }
        // The framework's own commands are not offered by this host.
        reply(Answer::failure("Command " + call.name + " not found"));
        return;
    }
    // Copied because call is moved away below; reply is passed by copy, so it can still be called
    // when the name is unknown.
    const std::string name = call.name;
    if (!dispatch_command(host, std::move(call), reply)) reply(Answer::failure("Command " + name + " not found"));
}

}  // namespace tillvane
