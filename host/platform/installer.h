#pragma once
#include <cstdint>
#include <span>

namespace tillvane {

// Puts a new version of the program in place of the running one. Called from
// a command's worker thread with a package whose signature was checked.
class Installer {
public:
    virtual ~Installer() = default;
    // Installs the program the package holds; throws Failure when the package
    // is not one this platform installs or cannot be written.
    virtual void install(std::span<const std::uint8_t> package) = 0;
    // Starts the installed program in place of this process. Returns only
    // where starting is recorded instead (tests); throws Failure when it fails.
    virtual void restart() = 0;
};

// An installer that refuses every package: for hosts that never install, such
// as tests of other commands.
Installer& no_installer();

}  // namespace tillvane
