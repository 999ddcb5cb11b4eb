#include "secrets/token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "failure.h"

namespace tillvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kLabel = "Tillvane sign-in";

// One store call at a time: the fallback file is replaced as a whole.
std::mutex store_mutex;
std::once_flag fallback_told;

const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.tillvane.desktop.Token";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "app";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

[[noreturn]] void fail_gerror(GError* error) {
    std::string text = error && error->message ? error->message : "The Secret Service failed.";
    g_clear_error(&error);
    throw Failure(text);
}

// Asks the bus itself; a failed call counts as "no".
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* answer_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters,
                                                  G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, &error);
    g_clear_error(&error);
    return reply;
}

bool name_has_owner(GDBusConnection* bus) {
    GVariant* reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)");
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool name_activatable(GDBusConnection* bus) {
    GVariant* reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!reply) return false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(reply, "(as)", &names);
    while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, kSecretsName) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

// Whether a Secret Service answers on the session bus, or would be started
// by it on the first call. Without a session bus there is none.
bool secret_service_running() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const bool running = name_has_owner(bus) || name_activatable(bus);
    g_object_unref(bus);
    return running;
}

std::optional<std::string> keyring_lookup(const std::string& app) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "app", app.c_str(), nullptr);
    if (error) fail_gerror(error);
    if (!secret) return std::nullopt;
    std::string token = secret;
    secret_password_free(secret);
    return token;
}

void keyring_store(const std::string& app, const std::string& token) {
    GError* error = nullptr;
    if (!secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, kLabel, token.c_str(), nullptr,
                                    &error, "app", app.c_str(), nullptr))
        fail_gerror(error);
}

void keyring_clear(const std::string& app) {
    GError* error = nullptr;
    secret_password_clear_sync(token_schema(), nullptr, &error, "app", app.c_str(), nullptr);
    if (error) fail_gerror(error);
}

std::optional<std::string> file_read(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail_os(errno);
    }
    std::string token;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail_os(err);
        }
        token.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return token;
}

// Written beside the file with mode 0600 from its creation, flushed, then
// renamed over it, so the token is never readable by others, not even for a
// moment, and a cut-off write leaves the previous file whole.
void file_write(const fs::path& file, const std::string& token) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) fail_os(ec.value());
    const fs::path part = file.string() + ".part";
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_os(errno);
    auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(part.c_str());
        fail_os(err);
    };
    if (::fchmod(fd, 0600) != 0) give_up(errno);  // whatever the umask
    std::size_t done = 0;
    while (done < token.size()) {
        const ssize_t n = ::write(fd, token.data() + done, token.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            give_up(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) give_up(errno);
    ::close(fd);
    if (::rename(part.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(part.c_str());
        fail_os(err);
    }
}

void file_remove(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail_os(errno);
}

void tell_fallback_once(const fs::path& file) {
    std::call_once(fallback_told, [&] {
        g_message("No Secret Service is running: the sign-in is kept in %s, readable only by this user.",
                  file.c_str());
    });
}

}  // namespace

fs::path token_file(const fs::path& data_folder) { return data_folder / "session-token"; }

std::optional<std::string> load_token(const fs::path& data_folder, const std::string& app) {
    std::lock_guard lock(store_mutex);
    const fs::path file = token_file(data_folder);
    if (!secret_service_running()) {
        tell_fallback_once(file);
        return file_read(file);
    }
    if (auto token = keyring_lookup(app)) return token;
    // Kept in the file while no Secret Service ran: it moves into the
    // service now, and the file goes.
    auto kept = file_read(file);
    if (kept) {
        keyring_store(app, *kept);
        file_remove(file);
    }
    return kept;
}

void save_token(const fs::path& data_folder, const std::string& app, const std::optional<std::string>& token) {
    std::lock_guard lock(store_mutex);
    const fs::path file = token_file(data_folder);
    if (!secret_service_running()) {
        tell_fallback_once(file);
        if (token)
            file_write(file, *token);
        else
            file_remove(file);
        return;
    }
    if (token)
        keyring_store(app, *token);
    else
        keyring_clear(app);
    file_remove(file);  // no copy outside the service
}

}  // namespace tillvane
