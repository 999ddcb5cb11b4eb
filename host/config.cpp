#include "config.h"

namespace tillvane {

// The key that update packages are signed with. Kept here, in the built-in
// configuration, so that a build for another signer changes one line.
#ifndef TILLVANE_UPDATE_PUBLIC_KEY
#define TILLVANE_UPDATE_PUBLIC_KEY \
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"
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
    c.capability = Capability{
        "tillvane",
        "Tillvane",
        {"main"},
        {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
         "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
         "core:tray:default"},
    };
    c.updater = UpdaterConfig{TILLVANE_UPDATE_PUBLIC_KEY, "passive", {}};
    c.files = packed_files();
    return c;
}

}  // namespace tillvane
