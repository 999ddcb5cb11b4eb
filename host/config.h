#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "assets.h"

namespace tillvane {

inline constexpr const char* kIdentifier = "com.tillvane.desktop";

struct WindowConfig {
    std::string label = "main";
    std::string title = "Tillvane";
    std::string start_page = "index.html";
    int width = 1280;
    int height = 800;
    int min_width = 360;
    int min_height = 520;
    bool maximized = true;
    bool centered = true;
    bool resizable = true;
    bool decorated = true;
    bool drag_drop = true;
};

// The bridge's permission sets: one capability for the window "main".
struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

struct UpdaterConfig {
    std::string public_key;  // minisign public key file, Base64 text; empty: none
    std::string install_mode;
    std::vector<std::string> endpoints;
    // Bounds on the network, so that a stalled server cannot keep the page
    // waiting for ever; the package is held in memory, hence its limit.
    std::string ca_file;  // empty: the system's certificate store
    std::chrono::milliseconds check_connect{10'000};
    std::chrono::milliseconds check_total{30'000};
    std::chrono::milliseconds download_connect{10'000};
    std::chrono::seconds download_stall{60};  // cut below 1 KiB/s for this long
    std::uint64_t max_package = 512ull * 1024 * 1024;
};

// Everything the program is configured with; fixed at build time.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string company;
    WindowConfig window;
    std::string content_security_policy;
    Capability capability;
    UpdaterConfig updater;
    std::span<const PackedFile> files;
};

// Assembles the configuration; runs once at start-up.
AppConfig build_app_context();

}  // namespace tillvane
