// Tillvane: one window with the packed interface and the host's commands.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "config.h"
#include "host.h"
#include "platform/data_folder.h"
#include "platform/gtk/desktop_app.h"
#include "platform/gtk/gtk_facilities.h"
#include "platform/linux_installer.h"
#include "platform/print_spool.h"

namespace {

using namespace tillvane;

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// The configuration is assembled on a thread of its own with a large stack.
void build_config_on_thread(AppConfig& config) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        try {
            *static_cast<AppConfig*>(p) = build_app_context();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the generated configuration failed during its creation: %s\n", e.what());
            std::exit(101);
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &config) != 0) fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

void on_second_instance(DesktopApp& app) {
    // Arguments and working folder of the later start are ignored.
    app.present("main");
}

}  // namespace

int main(int argc, char** argv) {
    DesktopApp::Options options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

    // What commands and the hourly copy thread use lives as long as the
    // process: closing the window returns from the event loop while they may
    // still run, and nothing may be torn down under them.
    auto& config = *new AppConfig;
    auto& app = *new DesktopApp(options);           // 1. the application builder
    app.on_second_instance(on_second_instance);     // 2. single instance
    auto& dialogs = *new GtkDialogs;                // 3. native dialogs
    auto& links = *new GioLinkOpener;               // 4. link opener
    auto& spool = *make_system_spool().release();   // the print system
    // 5. the updater: the executable's path is read now, before an update
    // replaces the file.
    auto& installer = *new LinuxInstaller(running_executable(), std::vector<std::string>(argv, argv + argc));
    installer.before_restart([&app] { app.release_instance(); });
    auto& host = *new Host(config, app_data_folder(kIdentifier), dialogs, links, spool, installer,
                           app.date_boxes());       // 6-7. Open, Waiting
    app.on_setup([&host] { setup_app(host); });     // 8. the setup step
    app.set_host(host);                             // 9. the command dispatcher
    build_config_on_thread(config);                 // 10.
    if (!app.build(config)) fatal("the app window could not be opened");  // 11.
    end_process(app.run(argc, argv));              // 12., until the window is gone
}
