/*
 * Builds the address a check asks and turns the JSON answer into an update to offer.
 * update_address joins the server setting with the build's platform and the running version, and
 * rejects anything but https. read_release parses both versions, lets compare_versions decide
 * whether the offer is newer, and only then looks for the entry of update_platform, so a release
 * that is not newer needs no package for this platform. Malformed version text travels as an empty
 * optional from the parsers and becomes a Failure in read_release.
 */
#include "update/release.h"

#include <memory>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "failure.h"

namespace tillvane {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A scheme is letters, digits, "+", "-" and "." after a first letter, then ":".
bool has_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) return false;
    for (char c : text.substr(1, colon - 1))
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool is_number(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Leading zeros are refused, though "0" alone passes. At most 19 digits are taken because the
// largest such number still fits in 64 bits, so stoull cannot overflow; 20 digits give nothing.
std::optional<unsigned long long> read_number(std::string_view s) {
    if (!is_number(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    return std::stoull(std::string(s));
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool identifiers_ok(std::string_view s, bool numeric_without_zero) {
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        const std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        // A doubled or trailing dot shows up as an empty identifier: "rc." splits into "rc" and
        // nothing, and fails.
        if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                              std::string_view::npos)
            return false;
        // Pre-release numbers may not start with a zero but build metadata may: "-rc.01" fails
        // while "+01" passes.
        if (numeric_without_zero && is_number(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

int compare_pre(std::string_view a, std::string_view b) {
    // A version without a pre-release part ranks above one that has it: 1.0.0 is newer than
    // 1.0.0-rc.1.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (;;) {
        const auto da = a.find('.'), db = b.find('.');
        const std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
        const bool na = is_number(ia), nb = is_number(ib);
        int c = 0;
        // Without leading zeros the longer number is the larger, and equal lengths compare as
        // text, so no conversion can overflow. For "rc.2" against "rc.10" the second round sees
        // lengths 1 and 2 and gives -1.
        if (na && nb) c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
        else if (na != nb) c = na ? -1 : 1;
        else c = ia.compare(ib);
        if (c != 0) return c < 0 ? -1 : 1;
        // The identifiers so far were equal, so the text that runs out first is the lower: "alpha"
        // comes before "alpha.1".
        if (da == std::string_view::npos || db == std::string_view::npos)
            return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

}  // namespace

std::string_view update_target() { return "linux"; }

std::string_view update_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
#error "no update architecture name for this processor"
#endif
}

std::string update_platform() { return std::string(update_target()) + "-" + std::string(update_arch()); }

std::string update_address(const std::string& server, const std::string& version) {
    std::string base = server;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string address = base + "/updates/" + std::string(update_target()) + "/" +
                                std::string(update_arch()) + "/" + version;
    if (!has_scheme(base)) throw Failure("relative URL without a base");
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw Failure(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    // The flag lets schemes libcurl does not know parse too, so they reach the https check below
    // and its message instead of a parse error.
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) throw Failure(curl_url_strerror(rc));
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) throw Failure(kInvalidRelease);
    // Must be worked out before curl_free, since the view points into the string being freed.
    const bool secure = std::string_view(scheme) == "https";
    curl_free(scheme);
    if (!secure) throw Failure("The configured updater endpoint must use a secure protocol like `https`.");
    return address;
}

std::optional<Version> parse_version(std::string_view text) {
    // Build metadata is cut off first because it may itself contain "-": in "1.2.3+a-b" a search
    // for the dash first would take "b" as the pre-release part.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!identifiers_ok(text.substr(plus + 1), false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!identifiers_ok(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto d1 = text.find('.');
    const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    const auto major = read_number(text.substr(0, d1));
    const auto minor = read_number(text.substr(d1 + 1, d2 - d1 - 1));
    const auto patch = read_number(text.substr(d2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    return compare_pre(a.pre, b.pre);
}

std::optional<FoundUpdate> read_release(std::string_view body, const std::string& current_version) {
    // The false turns parse exceptions off: broken JSON comes back as a discarded value, which is
    // not an object and fails the next test.
    const auto release = nlohmann::json::parse(body, nullptr, false);
    if (!release.is_object()) throw Failure(kInvalidRelease);
    const auto version_field = release.find("version");
    if (version_field == release.end() || !version_field->is_string()) throw Failure(kInvalidRelease);
    const std::string version = version_field->get<std::string>();
    const auto offered = parse_version(version);
    const auto running = parse_version(current_version);
    if (!offered || !running) throw Failure(kInvalidRelease);
    // Build metadata alone makes no update: 1.2.0+5 offered to a running 1.2.0 compares as 0.
    if (compare_versions(*offered, *running) <= 0) return std::nullopt;

    const std::string platform = update_platform();
    const auto platforms = release.find("platforms");
    if (platforms == release.end() || !platforms->is_object() || !platforms->contains(platform) ||
        !platforms->at(platform).is_object())
        throw Failure("the platform `" + platform + "` was not found in the response `platforms` object");
    const auto& entry = platforms->at(platform);
    // An empty string is treated like a missing field, so no FoundUpdate is returned without an
    // address and a signature.
    auto text = [&](const char* key) -> std::string {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_string() || it->get<std::string>().empty())
            throw Failure(std::string("the `") + key + "` field was not set on the updater response");
        return it->get<std::string>();
    };
    FoundUpdate update;
    update.version = version;
    update.url = text("url");
    update.signature = text("signature");
    // Notes are optional, and a value of another type is ignored instead of failing the release.
    if (const auto notes = release.find("notes"); notes != release.end() && notes->is_string())
        update.notes = notes->get<std::string>();
    return update;
}

}  // namespace tillvane
