#include "platform/gtk/desktop_app.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <random>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "answer_text.h"
#include "desktop_commands.h"
#include "platform/bridge.h"
#include "platform/media_permission.h"

namespace tillvane {

namespace {

// A fresh random key per start; the page script carries it with every call.
std::string random_key() {
    std::random_device rd;
    std::string key;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) key += hex[rd() % 16];
    return key;
}

// The page side of the bridge, injected into the top frame of our own origin
// only. It exposes `invoke(name, args)`; answers come back as JSON text.
std::string bridge_script(const std::string& key) {
    return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tillvane;
  if (!handler) return;
  const key = ")JS" + key + R"JS(";
  async function invoke(cmd, args = {}) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = JSON.stringify({ key, cmd: String(cmd), args: bytes ? {} : args, bytes });
    const answer = JSON.parse(await handler.postMessage(message));
    if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
    throw answer.error;
  }
  Object.defineProperty(window, '__TILLVANE__', {
    value: Object.freeze({ invoke }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";
}

bool starts_with(const char* s, const char* prefix) { return s && g_str_has_prefix(s, prefix); }

bool own_page(const char* uri) {
    return starts_with(uri, (std::string(kAppOrigin) + "/").c_str());
}

// The camera for the app's own pages; every other ask is refused, as an
// unhandled one would be.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    PermissionAsk ask;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        ask.kind = PermissionAsk::Kind::user_media;
        ask.video = webkit_user_media_permission_is_for_video_device(media);
        ask.audio = webkit_user_media_permission_is_for_audio_device(media);
        ask.display = webkit_user_media_permission_is_for_display_device(media);
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (allow_permission(ask, uri ? uri : "")) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

// Without a GPU, WebKit composites the page through a software GL, which
// costs the web process about 90 MiB and the start about 130 ms for nothing
// a single local page needs; it then paints the page directly instead. A
// render node under /dev/dri means there is a GPU. A choice already made in
// the environment stands.
void paint_directly_without_gpu() {
    if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return;
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

}  // namespace

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

struct DesktopApp::Impl {
    Options options;
    DesktopApp* owner = nullptr;
    const AppConfig* config = nullptr;
    Host* host = nullptr;
    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::string, GtkWindow*> windows;
    std::string key = random_key();
    SecondInstance second_instance;
    Setup setup;
    bool started = false;
    // Replies of calls that carried a wrong key: they get no answer, and are
    // let go only when many have piled up.
    std::deque<WebKitScriptMessageReply*> unanswered;
    // The language of the date boxes, read on the main thread only. Until
    // the page names its shop's date format, the format a shop has by default.
    std::string date_language = date_box_language("");

    // Hands each language to the main thread, which owns the web context,
    // and waits for it there, so that the command's answer reaches the page
    // after the language.
    struct Languages : DateBoxes {
        Impl* impl = nullptr;
        void set_language(const std::string& language) override {
            struct Ask {
                Impl* impl;
                std::string language;
                std::promise<void> done;
            } ask{impl, language, {}};
            auto done = ask.done.get_future();
            g_main_context_invoke(nullptr,
                [](gpointer p) -> gboolean {
                    auto* a = static_cast<Ask*>(p);
                    a->impl->apply_date_language(a->language);
                    a->done.set_value();
                    return G_SOURCE_REMOVE;
                },
                &ask);
            done.get();
        }
    } languages;

    ~Impl() {
        for (auto* r : unanswered) webkit_script_message_reply_unref(r);
        if (app) g_object_unref(app);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_activate(GtkApplication*, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

    void create_context();
    void create_window();
    void apply_date_language(const std::string& language);
    void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const Answer& a);
};

void DesktopApp::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedFile> served;
    try {
        served = serve_packed(self->config->files, path ? path : "/");
    } catch (const std::exception& e) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->start_page)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    self->config->content_security_policy.c_str());
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void DesktopApp::Impl::answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const Answer& a) {
    const std::string text = answer_text(a);
    JSCValue* value = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean DesktopApp::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    webkit_script_message_reply_ref(reply);
    auto drop = [self, reply]() {
        self->unanswered.push_back(reply);
        if (self->unanswered.size() > 256) {
            webkit_script_message_reply_unref(self->unanswered.front());
            self->unanswered.pop_front();
        }
        return TRUE;
    };
    // Only our own page, carrying this start's key, reaches the commands.
    if (!own_page(webkit_web_view_get_uri(self->view)) || !jsc_value_is_string(value)) return drop();
    char* raw = jsc_value_to_string(value);
    std::optional<Call> call = read_page_message(raw, self->key);
    g_free(raw);
    if (!call) return drop();

    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    struct Pending {
        Impl* self;
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
        Answer answer;
    };
    handle_call(*self->host, self->config->window.label, std::move(*call), [self, reply, ctx](Answer a) {
        // Settle the page's promise on the main thread, and only from its
        // loop: once the window is gone the loop no longer runs, and the answer
        // is dropped with the process instead of running here, on the worker.
        auto* pending = new Pending{self, reply, ctx, std::move(a)};
        g_main_context_invoke(nullptr,
            [](gpointer p) -> gboolean {
                auto* pending = static_cast<Pending*>(p);
                pending->self->answer(pending->reply, pending->ctx, pending->answer);
                webkit_script_message_reply_unref(pending->reply);
                g_object_unref(pending->ctx);
                delete pending;
                return G_SOURCE_REMOVE;
            },
            pending);
    });
    return TRUE;
}

gboolean DesktopApp::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Links leave the app through open_url, never as new windows.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page stays on its own origin (a dropped file or a stray link never
    // replaces it); frames the page makes for itself are blank or its own blobs.
    const bool allowed = own_page(uri) || starts_with(uri, "about:") ||
                         starts_with(uri, (std::string("blob:") + kAppOrigin + "/").c_str());
    if (allowed) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

void DesktopApp::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config->product_name.c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         return static_cast<Impl*>(d)->view;
                     }),
                     self);
}

void DesktopApp::Impl::apply_date_language(const std::string& language) {
    date_language = language;
    if (!context) return;  // the context takes it when it is made
    const gchar* languages[] = {date_language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
}

void DesktopApp::Impl::create_context() {
    WebKitWebsiteDataManager* manager = nullptr;
    try {
        const std::filesystem::path base = host->data_folder() / "webview";
        manager = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                  "base-cache-directory", (base / "cache").c_str(), nullptr);
    } catch (const std::exception& e) {
        // No data folder: the page keeps nothing, and its commands say why.
        g_warning("%s", e.what());
        manager = webkit_website_data_manager_new_ephemeral();
    }
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The date boxes follow the shop's date format, not the machine's locale.
    apply_date_language(date_language);
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void DesktopApp::Impl::create_window() {
    const WindowConfig& w = config->window;
    create_context();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const gchar* allow[] = {"tillvane://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::tillvane", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tillvane", nullptr);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "is-controlled-by-automation", options.automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The page's console lines reach standard output only when asked for, as
    // start-up measurements do; users' output stays quiet.
    if (const char* console = g_getenv("TILLVANE_CONSOLE"); console && *console && std::string(console) != "0")
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    // Under WebDriver a made-up camera stands in for a real one.
    if (options.automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

    gtk_window_set_default_icon_name(config->identifier.c_str());
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    // The restored size is cut to the monitor's work area, so that a window
    // that no window manager maximises never reaches past the screen.
    int width = w.width;
    int height = w.height;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width > 0) width = std::min(width, area.width);
        if (area.height > 0) height = std::min(height, area.height);
    }
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorated);
    if (w.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    windows[w.label] = GTK_WINDOW(window);
    // A web view asked to close (by the automation session's Close Window)
    // closes its window like the title bar's button does.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                     window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         static_cast<Impl*>(d)->windows.clear();
                     }),
                     this);

    webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/" + w.start_page).c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

void DesktopApp::Impl::on_activate(GtkApplication*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->started) {
        // A later start of the program handed itself over to this instance.
        if (self->second_instance) self->second_instance(*self->owner);
        return;
    }
    self->started = true;
    self->create_window();
    if (self->setup) self->setup();
}

DesktopApp::DesktopApp(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->owner = this;
    impl_->languages.impl = impl_.get();
}

DateBoxes& DesktopApp::date_boxes() { return impl_->languages; }

DesktopApp::~DesktopApp() = default;

void DesktopApp::on_second_instance(SecondInstance callback) { impl_->second_instance = std::move(callback); }
void DesktopApp::on_setup(Setup callback) { impl_->setup = std::move(callback); }
void DesktopApp::set_host(Host& host) { impl_->host = &host; }

bool DesktopApp::build(const AppConfig& config) {
    impl_->config = &config;
    paint_directly_without_gpu();
    impl_->app = gtk_application_new(config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (!impl_->app) return false;
    g_signal_connect(impl_->app, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
    return true;
}

int DesktopApp::run(int argc, char** argv) {
    // Arguments are the program's own; GApplication sees none of them, so a
    // later start hands nothing over but itself.
    (void)argc;
    char* args[] = {argv[0], nullptr};
    return g_application_run(G_APPLICATION(impl_->app), 1, args);
}

bool DesktopApp::present(const std::string& label) {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return false;
    gtk_window_deiconify(it->second);
    gtk_window_present(it->second);
    return true;
}

void DesktopApp::release_instance() {
    if (!impl_->app) return;
    GApplication* app = G_APPLICATION(impl_->app);
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (!bus || !id) return;
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released) g_variant_unref(released);
}

}  // namespace tillvane
