#pragma once
// Updates on Linux: the package is the program itself, an ELF executable of
// this processor, or a ZIP archive holding exactly one. It is written in place
// of the running executable, which is then started again with exec.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/installer.h"

namespace tillvane {

inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr const char* kInvalidPackage = "invalid updater binary format";
inline constexpr const char* kPackageTooLarge = "The update package is too large.";

// The executable the package holds. Throws Failure with kInvalidPackage, or
// kPackageTooLarge for a ZIP entry inflating past `limit`. Entry names are
// never used.
std::vector<std::uint8_t> program_from_package(std::span<const std::uint8_t> package,
                                               std::uint64_t limit = kMaxPackageBytes);

// Writes `bytes` as `target` with mode 0755: a fresh "{target}.part" beside it
// (a stale one removed first), synced, renamed over it, then the folder
// synced. On failure the ".part" is removed, `target` is left as it was and the
// system's message is thrown.
void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The running executable, as the system names it now; read at start-up,
// since once replaced the system names the old, deleted file.
std::filesystem::path running_executable();

class LinuxInstaller : public Installer {
public:
    // `arguments` are the program's own, argv[0] first.
    LinuxInstaller(std::filesystem::path target, std::vector<std::string> arguments,
                   std::uint64_t limit = kMaxPackageBytes);

    // Runs right before the exec, for what the new process must take over
    // (the single-instance name).
    void before_restart(std::function<void()> step) { before_restart_ = std::move(step); }

    void install(std::span<const std::uint8_t> package) override;
    // execv of the target with the same arguments; no shell.
    void restart() override;

    const std::filesystem::path& target() const { return target_; }

private:
    std::filesystem::path target_;
    std::vector<std::string> arguments_;
    std::uint64_t limit_;
    std::function<void()> before_restart_;
};

}  // namespace tillvane
