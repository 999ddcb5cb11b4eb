#pragma once
// The command driver's updater: tests give it their own key, certificate
// authority, short time-outs and an install folder through TILLVANE_TEST_*
// variables. Only the driver reads them; the desktop program never does.
#include <functional>
#include <memory>

#include "config.h"
#include "platform/linux_installer.h"

namespace tillvane {

// A Linux installer whose restart is recorded instead of carried out.
class RecordingInstaller : public LinuxInstaller {
public:
    RecordingInstaller(std::filesystem::path target, std::function<void()> restarted)
        : LinuxInstaller(std::move(target), {}), restarted_(std::move(restarted)) {}
    void restart() override { restarted_(); }

private:
    std::function<void()> restarted_;
};

// TILLVANE_TEST_UPDATE_KEY (the key setting), TILLVANE_TEST_CA_FILE and
// TILLVANE_TEST_UPDATE_TIMEOUT (seconds, for every time-out of the updater).
void apply_test_update_settings(UpdaterConfig& updater);

// With TILLVANE_TEST_INSTALL_DIR: installs as "tillvane" in that folder and
// writes "restart: {path}" to standard error for the restart. Without it
// every install is refused.
std::unique_ptr<Installer> make_test_installer();

}  // namespace tillvane
