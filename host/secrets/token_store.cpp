#include "secrets/token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// A Secret Service that cannot be used now: not running, without an unlocked
// default collection, failing, or not answering in time. The token then goes
// to the file, as when no service runs.
struct Unusable {
    std::string why;
};

// Every call to the service is waited for at most this long. A keyring that
// would have to be unlocked or created first is never asked (its prompt may
// never show, or never be answered), so a sound service answers well within.
constexpr guint kAnswerWithinMs = 5000;
constexpr guint kCancelledWithinMs = 1000;

// Set once a call went unanswered: the service is not asked again by this
// process, so that every later call does not wait as long again.
std::atomic<bool> service_unanswered{false};
constexpr const char* kUnanswered = "The Secret Service did not answer in time";

std::string message_of(GError* error, const char* otherwise) {
    std::string text = error && error->message ? error->message : otherwise;
    g_clear_error(&error);
    return text;
}

// One asynchronous call, run on a main context of the calling thread's own
// and waited for at most kAnswerWithinMs. Past that it is cancelled (which
// also dismisses a prompt it may have opened, so an answer given later moves
// nothing) and its cancelled end is waited for briefly; a call that does not
// end even then is left behind with its state, never freed under it.
class Bounded {
public:
    Bounded() : state_(new State) {
        state_->context = g_main_context_new();
        state_->cancellable = g_cancellable_new();
        g_main_context_push_thread_default(state_->context);
    }
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;
    ~Bounded() {
        g_main_context_pop_thread_default(state_->context);
        if (state_->result || !state_->started) {
            delete state_;
        } else {
            state_->abandoned = true;  // freed by its own late answer, if ever
        }
    }

    GCancellable* cancellable() const { return state_->cancellable; }
    gpointer data() {
        state_->started = true;
        return state_;
    }
    static void done(GObject*, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<State*>(data);
        state->result = G_ASYNC_RESULT(g_object_ref(result));
        if (state->abandoned) delete state;
    }

    // The result of the call started with cancellable(), done and data().
    GAsyncResult* wait() {
        if (!run_for(kAnswerWithinMs)) {
            service_unanswered = true;
            g_cancellable_cancel(state_->cancellable);
            run_for(kCancelledWithinMs);
            throw Unusable{kUnanswered};
        }
        return state_->result;
    }

private:
    struct State {
        GMainContext* context = nullptr;
        GCancellable* cancellable = nullptr;
        GAsyncResult* result = nullptr;
        bool started = false;
        bool abandoned = false;
        ~State() {
            if (result) g_object_unref(result);
            g_object_unref(cancellable);
            g_main_context_unref(context);
        }
    };

    bool run_for(guint ms) {
        bool late = false;
        GSource* timer = g_timeout_source_new(ms);
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(timer, state_->context);
        while (!state_->result && !late) g_main_context_iteration(state_->context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return state_->result != nullptr;
    }

    State* state_;
};

template <typename T>
struct Owned {
    T* p = nullptr;
    Owned() = default;
    explicit Owned(T* p) : p(p) {}
    Owned(Owned&& o) noexcept : p(o.p) { o.p = nullptr; }
    Owned(const Owned&) = delete;
    ~Owned() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
};

struct Attributes {
    GHashTable* table;
    explicit Attributes(const std::string& app)
        : table(secret_attributes_build(token_schema(), "app", app.c_str(), nullptr)) {}
    ~Attributes() { g_hash_table_unref(table); }
};

// The default collection, when it can be used without any prompt: the
// service answers, and the collection is there and unlocked.
Owned<SecretCollection> usable_collection() {
    if (!secret_service_running()) throw Unusable{"No Secret Service is running"};
    if (service_unanswered) throw Unusable{kUnanswered};
    GError* error = nullptr;
    Owned<SecretService> service = [&] {
        Bounded call;
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), Bounded::done, call.data());
        Owned<SecretService> found(secret_service_get_finish(call.wait(), &error));
        if (!found.get()) throw Unusable{message_of(error, "The Secret Service could not be reached")};
        return found;
    }();
    Bounded call;
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(),
                                Bounded::done, call.data());
    Owned<SecretCollection> collection(secret_collection_for_alias_finish(call.wait(), &error));
    if (error) throw Unusable{message_of(error, "The keyring has no default collection")};
    // An alias may name a collection that does not exist (yet): it then has
    // no properties at all.
    if (!collection.get() || !g_dbus_proxy_get_cached_property_names(G_DBUS_PROXY(collection.get())))
        throw Unusable{"The keyring has no default collection"};
    if (secret_collection_get_locked(collection.get())) throw Unusable{"The keyring's default collection is locked"};
    return collection;
}

// The stored items of this app in the collection, with their secrets.
GList* find_items(SecretCollection* collection, const std::string& app, SecretSearchFlags flags) {
    Attributes attributes(app);
    Bounded call;
    secret_collection_search(collection, token_schema(), attributes.table, flags, call.cancellable(), Bounded::done,
                             call.data());
    GError* error = nullptr;
    GList* items = secret_collection_search_finish(collection, call.wait(), &error);
    if (error) throw Unusable{message_of(error, "The keyring could not be searched")};
    return items;
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

std::optional<std::string> keyring_lookup(SecretCollection* collection, const std::string& app) {
    GList* items = find_items(collection, app, SECRET_SEARCH_LOAD_SECRETS);
    std::optional<std::string> token;
    if (items) {
        if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data))) {
            if (const gchar* text = secret_value_get_text(value)) token = text;
            secret_value_unref(value);
        }
    }
    free_items(items);
    return token;
}

void keyring_store(SecretCollection* collection, const std::string& app, const std::string& token) {
    Attributes attributes(app);
    SecretValue* value = secret_value_new(token.c_str(), -1, "text/plain");
    Bounded call;
    secret_item_create(collection, token_schema(), attributes.table, kLabel, value, SECRET_ITEM_CREATE_REPLACE,
                       call.cancellable(), Bounded::done, call.data());
    secret_value_unref(value);
    GError* error = nullptr;
    Owned<SecretItem> item(secret_item_create_finish(call.wait(), &error));
    if (!item.get()) throw Unusable{message_of(error, "The keyring could not store the sign-in")};
}

void keyring_clear(SecretCollection* collection, const std::string& app) {
    GList* items = find_items(collection, app, SECRET_SEARCH_ALL);
    try {
        for (GList* i = items; i; i = i->next) {
            Bounded call;
            secret_item_delete(SECRET_ITEM(i->data), call.cancellable(), Bounded::done, call.data());
            GError* error = nullptr;
            if (!secret_item_delete_finish(SECRET_ITEM(i->data), call.wait(), &error))
                throw Unusable{message_of(error, "The keyring could not remove the sign-in")};
        }
    } catch (...) {
        free_items(items);
        throw;
    }
    free_items(items);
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

void tell_fallback_once(const std::string& why, const fs::path& file) {
    std::call_once(fallback_told, [&] {
        g_message("%s: the sign-in is kept in %s, readable only by this user.", why.c_str(), file.c_str());
    });
}

}  // namespace

fs::path token_file(const fs::path& data_folder) { return data_folder / "session-token"; }

std::optional<std::string> load_token(const fs::path& data_folder, const std::string& app) {
    std::lock_guard lock(store_mutex);
    const fs::path file = token_file(data_folder);
    try {
        Owned<SecretCollection> keyring = usable_collection();
        if (auto token = keyring_lookup(keyring.get(), app)) return token;
        // Kept in the file while the service could not be used: it moves into
        // the service now, and the file goes.
        auto kept = file_read(file);
        if (kept) {
            keyring_store(keyring.get(), app, *kept);
            file_remove(file);
        }
        return kept;
    } catch (const Unusable& u) {
        tell_fallback_once(u.why, file);
        return file_read(file);
    }
}

void save_token(const fs::path& data_folder, const std::string& app, const std::optional<std::string>& token) {
    std::lock_guard lock(store_mutex);
    const fs::path file = token_file(data_folder);
    try {
        Owned<SecretCollection> keyring = usable_collection();
        if (token)
            keyring_store(keyring.get(), app, *token);
        else
            keyring_clear(keyring.get(), app);
    } catch (const Unusable& u) {
        tell_fallback_once(u.why, file);
        if (token)
            file_write(file, *token);
        else
            file_remove(file);
        return;
    }
    file_remove(file);  // no copy outside the service
}

}  // namespace tillvane
