/*
 * Runs a table of permission requests through allow_permission, each paired with the address of
 * the page that asks. Only the camera alone, asked for by a page under the app's own origin, is
 * granted. The refusals each change one thing, either in the request or in the address, so a
 * failure points at the rule that broke.
 */
#include <gtest/gtest.h>

#include "platform/media_permission.h"

using namespace tillvane;

namespace {

using Kind = PermissionAsk::Kind;

struct Case {
    const char* what;
    PermissionAsk ask;
    const char* page;
    bool allowed;
};

// The flags stand for camera, microphone and screen, in that order.
const PermissionAsk camera{Kind::user_media, true, false, false};

class Permission : public ::testing::TestWithParam<Case> {};

TEST_P(Permission, Decides) {
    const Case& c = GetParam();
    // The case's text is printed on failure, because the generated test names carry only an index.
    EXPECT_EQ(allow_permission(c.ask, c.page), c.allowed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Permission,
    ::testing::Values(
        Case{"the camera for the app's page", camera, "tillvane://app/index.html#/sale", true},
        Case{"the camera for the app's root", camera, "tillvane://app/", true},
        Case{"the microphone", {Kind::user_media, false, true, false}, "tillvane://app/", false},
        Case{"camera and microphone together", {Kind::user_media, true, true, false}, "tillvane://app/", false},
        Case{"the screen", {Kind::user_media, true, false, true}, "tillvane://app/", false},
        Case{"another kind of permission", {Kind::other, true, false, false}, "tillvane://app/", false},
        Case{"a web page", camera, "https://example.com/", false},
        Case{"a look-alike host", camera, "tillvane://app.example.com/", false},
        Case{"a user name before another host", camera, "tillvane://app@example.com/", false},
        Case{"the origin without its slash", camera, "tillvane://app", false},
        Case{"a blob of another origin", camera, "blob:https://example.com/x", false},
        Case{"no page", camera, "", false}));

}  // namespace
