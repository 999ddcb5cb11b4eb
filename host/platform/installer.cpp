/*
 * Supplies one shared, stateless installer whose two calls both throw Failure; as a function-local
 * static it is built on first use.
 */
#include "platform/installer.h"

#include "failure.h"

namespace tillvane {

namespace {

class NoInstaller : public Installer {
public:
    void install(std::span<const std::uint8_t>) override { throw Failure("Updates cannot be installed here."); }
    void restart() override { throw Failure("Updates cannot be installed here."); }
};

}  // namespace

Installer& no_installer() {
    static NoInstaller installer;
    return installer;
}

}  // namespace tillvane
