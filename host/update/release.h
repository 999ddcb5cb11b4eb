#pragma once
// What the update server is asked and how its answer is read.
#include <optional>
#include <string>
#include <string_view>

#include "state.h"

namespace tillvane {

// The operating system and processor of this build, as the update path and
// the release's platform key name them ("linux", "x86_64", "linux-x86_64").
std::string_view update_target();
std::string_view update_arch();
std::string update_platform();

// The address a check asks: `server` with every trailing "/" removed,
// followed by "/updates/{target}/{arch}/{version}". Throws Failure when the
// result is not an absolute URL or not https.
std::string update_address(const std::string& server, const std::string& version);

// A version text by semantic versioning; nothing when it is not one.
struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::string pre;  // the pre-release part, without its "-"
};
std::optional<Version> parse_version(std::string_view text);
// Precedence: -1, 0 or 1; build metadata plays no part.
int compare_versions(const Version& a, const Version& b);

// Reads a release description (answered with status 200) against the running
// version: nothing when it offers no newer version, else the update for this
// platform. Throws Failure with the updater's message when it cannot be used.
std::optional<FoundUpdate> read_release(std::string_view body, const std::string& current_version);

inline constexpr const char* kInvalidRelease = "Could not fetch a valid release JSON from the remote";

}  // namespace tillvane
