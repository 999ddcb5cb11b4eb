#include "platform/local_place.h"

#include <gio/gio.h>

#include "failure.h"

namespace tillvane {

std::string local_place(const std::string& chosen) {
    if (!chosen.empty() && chosen.front() == '/') return chosen;
    // An address: a local one ("file:", or a remote place that the desktop
    // mounted under a folder of its own) has a path; anything else has none.
    GFile* file = g_file_new_for_uri(chosen.c_str());
    char* path = g_file_get_path(file);
    g_object_unref(file);
    if (!path || path[0] != '/') {
        g_free(path);
        throw Failure(kNotOnThisComputer);
    }
    std::string local(path);
    g_free(path);
    return local;
}

}  // namespace tillvane
