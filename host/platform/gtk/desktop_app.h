#pragma once
#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "dispatcher.h"
#include "host.h"
#include "platform/facilities.h"

namespace tillvane {

// The desktop framework on GTK 3 and WebKitGTK: one GtkApplication (the
// single-instance guard), one window with a web view that serves the packed
// interface under the app scheme and carries the command bridge.
class DesktopApp {
public:
    using SecondInstance = std::function<void(DesktopApp&)>;
    using Setup = std::function<void()>;

    struct Options {
        bool automation = false;  // driven by WebKitWebDriver
    };

    explicit DesktopApp(Options options);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    void on_second_instance(SecondInstance callback);
    void on_setup(Setup callback);
    void set_host(Host& host);

    // Builds the application; false when it cannot be built.
    bool build(const AppConfig& config);
    // Runs the event loop until the window closes; returns the exit status.
    int run(int argc, char** argv);

    // Unminimises and focuses the window with this label; false when there is none.
    bool present(const std::string& label);

    // The web view's date boxes; their language applies to boxes laid out
    // after it is set.
    DateBoxes& date_boxes();

    // Gives up the single-instance name on the session bus at once, so that a
    // restarted program takes it over instead of handing itself to this one.
    void release_instance();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The page's origin under the app scheme.
inline constexpr const char* kAppScheme = "tillvane";
inline constexpr const char* kAppOrigin = "tillvane://app";

// Fatal stop of the process with a message, as the framework does.
[[noreturn]] void fatal(const std::string& message);

}  // namespace tillvane
