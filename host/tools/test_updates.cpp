/*
 * Lets environment variables replace the updater's key, certificate file and time-outs, and picks
 * between an installer that writes into a test folder and one that refuses.
 */
#include "tools/test_updates.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace tillvane {

namespace {

// An empty value counts as unset, so callers need only test for null.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

class RefusingInstaller : public Installer {
public:
    void install(std::span<const std::uint8_t>) override { no_installer().install({}); }
    void restart() override { no_installer().restart(); }
};

}  // namespace

void apply_test_update_settings(UpdaterConfig& updater) {
    if (const char* key = variable("TILLVANE_TEST_UPDATE_KEY")) updater.public_key = key;
    if (const char* ca = variable("TILLVANE_TEST_CA_FILE")) updater.ca_file = ca;
    if (const char* timeout = variable("TILLVANE_TEST_UPDATE_TIMEOUT")) {
        // Text without a leading number reads as 0 and is raised to 1, because https_get takes a
        // zero total or stall time as no limit.
        const std::chrono::seconds seconds(std::max(1L, std::strtol(timeout, nullptr, 10)));
        updater.check_connect = updater.check_total = updater.download_connect = seconds;
        updater.download_stall = seconds;
    }
}

std::unique_ptr<Installer> make_test_installer() {
    const char* folder = variable("TILLVANE_TEST_INSTALL_DIR");
    if (!folder) return std::make_unique<RefusingInstaller>();
    const std::filesystem::path target = std::filesystem::path(folder) / "tillvane";
    // The callback holds its own copy of the path, since it runs after this function has returned.
    return std::make_unique<RecordingInstaller>(target, [target] {
        std::cerr << "restart: " << target.string() << std::endl;
    });
}

}  // namespace tillvane
