// tillvane-dbus-sink NAME...: owns the given names on the session bus and
// never answers a call made to them, as a service or a prompter that hangs
// does. Prints "ready" once it owns every name; runs until it is killed.
#include <cstdio>

#include <gio/gio.h>

namespace {

int waiting = 0;

// Drops every call before GDBus could answer it (even "no such object").
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

}  // namespace

int main(int argc, char** argv) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    g_dbus_connection_add_filter(bus, swallow_calls, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    for (int i = 1; i < argc; ++i) {
        ++waiting;
        g_bus_own_name_on_connection(
            bus, argv[i], G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer) {
                if (--waiting == 0) {
                    std::printf("ready\n");
                    std::fflush(stdout);
                }
            },
            [](GDBusConnection*, const gchar* name, gpointer) {
                std::fprintf(stderr, "could not own %s\n", name);
                std::exit(1);
            },
            nullptr, nullptr);
    }
    g_main_loop_run(loop);
    return 0;
}
