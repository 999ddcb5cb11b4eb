#include "platform/gtk/gtk_facilities.h"

#include <future>

#include <gtk/gtk.h>

#include "failure.h"
#include "platform/local_place.h"

namespace tillvane {

namespace {

// Three outcomes: a path, a chosen place without one (not_local), or neither, which means
// cancelled.
struct Chosen {
    std::optional<std::string> path;
    bool not_local = false;
};

// Lives on the stack of run_dialog and is shared with the main thread by pointer; it stays valid
// because run_dialog waits for the answer.
struct DialogRequest {
    GtkFileChooserAction action;
    std::string proposed_name;
    std::vector<FileFilter> filters;
    std::promise<Chosen> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    Chosen chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        if (file) {
            // A remote place without a local mount has no path.
            if (char* path = g_file_get_path(file)) {
                chosen.path = path;
                g_free(path);
            } else {
                chosen.not_local = true;
            }
            g_object_unref(file);
        }
    }
    // The dialog goes once its own event is over: freed here, its window
    // would be destroyed while GTK still delivers the press that answered it.
    g_signal_handlers_disconnect_by_data(dialog, data);
    g_idle_add(
        [](gpointer d) -> gboolean {
            g_object_unref(d);
            return G_SOURCE_REMOVE;
        },
        dialog);
    request->answer.set_value(std::move(chosen));
}

// The window the dialog belongs to: the active one, else the program's own
// (under no window manager none is active).
GtkWindow* dialog_parent() {
    GApplication* app = g_application_get_default();
    if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
    if (GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(app))) return active;
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

// Dialogs open in the user's Documents folder when there is one, else in
// the home folder; never in the folder the program was started from.
std::string start_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
    return g_get_home_dir();
}

gboolean show_dialog(gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, dialog_parent(), request->action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder().c_str());
    if (request->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request->proposed_name.c_str());
    }
    for (const FileFilter& f : request->filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

std::optional<std::string> run_dialog(GtkFileChooserAction action, std::string name, std::vector<FileFilter> filters) {
    DialogRequest request{action, std::move(name), std::move(filters), {}};
    auto answer = request.answer.get_future();
    // Shown from the main loop only: after the window has closed nothing is
    // shown, and the task waits until the process ends.
    g_idle_add(show_dialog, &request);
    // Must not be reached on the main thread: it would block the very loop that has to show the
    // dialog and deliver the answer.
    Chosen chosen = answer.get();
    // Thrown here, not in on_response, so that it reaches the command's thread and does not pass
    // through GTK's C code.
    if (chosen.not_local) throw Failure(kNotOnThisComputer);
    return chosen.path;
}

}  // namespace

std::optional<std::string> GtkDialogs::save_file(const std::string& proposed_name,
                                             const std::vector<FileFilter>& filters) {
    return run_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, proposed_name, filters);
}

std::optional<std::string> GtkDialogs::open_file(const std::vector<FileFilter>& filters) {
    return run_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, {}, filters);
}

void GioLinkOpener::open(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // The message is copied before the GError that holds it is freed.
        std::string message = error ? error->message : "The link could not be opened.";
        if (error) g_error_free(error);
        throw Failure(message);
    }
}

}  // namespace tillvane
