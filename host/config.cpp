/*
 * Fills one AppConfig with fixed values, the packed interface files and the update key from the
 * build, leaving the window settings and the updater's network limits at the defaults of their
 * structs.
 */
#include "config.h"

namespace tillvane {

// The key that update packages are signed with: the build setting
// TILLVANE_UPDATE_PUBLIC_KEY. A build without one installs no update.
#ifndef TILLVANE_UPDATE_PUBLIC_KEY
#define TILLVANE_UPDATE_PUBLIC_KEY ""
#endif

AppConfig build_app_context() {
    AppConfig c;
    c.product_name = "Tillvane";
    c.version = "1.0.0";
    c.identifier = kIdentifier;
    c.company = "Varnok";
    c.content_security_policy =
        "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* "
        "http://127.0.0.1:*; img-src 'self' data: blob: https: http://localhost:* http://127.0.0.1:*; "
        "style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' blob:; "
        "object-src 'none'; base-uri 'self'";
    // acl_allows compares the window's label with the "main" here and looks for
    // "core:<plugin>:default" among the permissions, so a changed spelling refuses the calls it
    // covered.
    c.capability = Capability{
        "tillvane",
        "Tillvane",
        {"main"},
        {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
         "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
         "core:tray:default"},
    };
    c.updater.public_key = TILLVANE_UPDATE_PUBLIC_KEY;
    c.updater.install_mode = "passive";
    c.files = packed_files();
    return c;
}

}  // namespace tillvane
