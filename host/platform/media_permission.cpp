#include "platform/media_permission.h"

namespace tillvane {

bool allow_permission(const PermissionAsk& ask, std::string_view page_uri) {
    // The slash after the host keeps look-alikes such as tillvane://app.x/ out.
    constexpr std::string_view own = "tillvane://app/";
    if (page_uri.substr(0, own.size()) != own) return false;
    return ask.kind == PermissionAsk::Kind::user_media && ask.video && !ask.audio && !ask.display;
}

}  // namespace tillvane
