// update_check and update_install: a release description from the account
// server, a package checked against the built-in key, a "manual" copy of the
// open shop, then the installer and the restart.
#include <mutex>

#include "backup/copies.h"
#include "commands.h"
#include "failure.h"
#include "platform/installer.h"
#include "update/fetch.h"
#include "update/release.h"
#include "update/signature.h"

namespace tillvane {

namespace {

// Release descriptions are small; a larger answer is not one.
constexpr std::uint64_t kMaxRelease = 1024 * 1024;

std::optional<FoundUpdate> ask_server(const std::string& address, const AppConfig& config) {
    FetchOptions options;
    options.accept = "application/json";
    options.ca_file = config.updater.ca_file;
    options.connect_timeout = config.updater.check_connect;
    options.total_timeout = config.updater.check_total;
    options.max_bytes = kMaxRelease;
    Fetched answer;
    try {
        answer = https_get(address, options);
    } catch (const FetchError&) {
        throw Failure(kInvalidRelease);
    }
    if (answer.status == 204) return std::nullopt;
    if (answer.status != 200) throw Failure(kInvalidRelease);
    const std::string_view body(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
    return read_release(body, config.version);
}

std::vector<std::uint8_t> download(const FoundUpdate& update, const UpdaterConfig& updater) {
    FetchOptions options;
    options.accept = "application/octet-stream";
    options.ca_file = updater.ca_file;
    options.connect_timeout = updater.download_connect;
    options.stall_timeout = updater.download_stall;
    options.max_bytes = updater.max_package;
    Fetched answer;
    try {
        answer = https_get(update.url, options);
    } catch (const FetchError& e) {
        if (e.too_large) throw Failure("The update package is too large.");
        throw Failure(e.what());
    }
    if (answer.status < 200 || answer.status > 299)
        throw Failure("Download request failed with status: " + status_text(answer.status));
    return std::move(answer.body);
}

// Best effort: no shop open, a failed copy and a made copy all go unreported.
void copy_open_shop(Host& host) {
    try {
        std::lock_guard lock(host.open.mutex);
        if (host.open.shop) make_copy(*host.open.shop, "manual");
    } catch (...) {
    }
}

}  // namespace

json update_check(Host& host, const std::string& server) {
    const std::string address = update_address(server, host.config.version);
    std::optional<FoundUpdate> found = ask_server(address, host.config);
    json answer = found ? json(found->version) : json(nullptr);
    {
        std::lock_guard lock(host.waiting.mutex);
        host.waiting.update = std::move(found);
    }
    return answer;
}

json update_install(Host& host) {
    std::optional<FoundUpdate> update;
    {
        std::lock_guard lock(host.waiting.mutex);
        update.swap(host.waiting.update);
    }
    if (!update) throw Failure("Check for an update first.");
    const std::optional<PublicKey> key = read_public_key(host.config.updater.public_key);
    if (!key) throw Failure("This build has no key to check updates with.");

    const std::vector<std::uint8_t> package = download(*update, host.config.updater);
    verify_signature(package, update->signature, *key);
    copy_open_shop(host);
    // Checked once more right before anything is written.
    verify_signature(package, update->signature, *key);
    host.installer.install(package);
    host.installer.restart();
    return nullptr;
}

}  // namespace tillvane
