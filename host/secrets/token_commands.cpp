// token_get and token_set: the page's door to the token store.
#include "commands.h"
#include "secrets/token_store.h"

namespace tillvane {

json token_get(Host& host) {
    auto token = load_token(host.data_folder(), host.config.identifier);
    return token ? json(*token) : json(nullptr);
}

json token_set(Host& host, const std::optional<std::string>& token) {
    save_token(host.data_folder(), host.config.identifier, token);
    return nullptr;
}

}  // namespace tillvane
