#pragma once
#include <string_view>

namespace tillvane {

// What a page asks the web view to let it use.
struct PermissionAsk {
    enum class Kind { user_media, other } kind = Kind::other;
    bool video = false;    // a camera
    bool audio = false;    // a microphone
    bool display = false;  // the screen
};

// Only the app's own pages get the camera (for reading barcodes); the
// microphone, the screen and every other permission are refused.
bool allow_permission(const PermissionAsk& ask, std::string_view page_uri);

}  // namespace tillvane
