#include "desktop_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <curl/curl.h>
#include <glib.h>

#include "commands.h"
#include "failure.h"
#include "print/base64.h"

namespace tillvane {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte,
// which is then kept as it is.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

bool replaced_in_names(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
        default: return false;
    }
}

void write_whole_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail_os(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            fail_os(code);
        }
        done += static_cast<std::size_t>(n);
    }
    // A delayed write error (a full disk on a network share) shows at close.
    if (::close(fd) != 0) fail_os(errno);
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::string url_part(CURLU* u, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    CURLUcode rc = curl_url_get(u, part, &text, flags);
    if (rc != CURLUE_OK) throw Failure(curl_url_strerror(rc));
    std::string result(text);
    curl_free(text);
    return result;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

constexpr const char* kOnlyWebLinks = "Only web links can be opened.";

}  // namespace

std::string clean_file_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        std::size_t len = sequence_length(lead);
        if (i + len > name.size()) len = 1;
        // Only one- and two-byte characters can be replaced; a stray byte
        // (never in JSON text) is kept.
        bool replace = false;
        if (lead < 0x80) replace = replaced_in_names(lead);
        else if (len == 2) replace = replaced_in_names(char32_t(lead & 0x1F) << 6 | (name[i + 1] & 0x3F));
        if (replace) out += '-';
        else out.append(name, i, len);
        i += len;
    }
    return out;
}

std::string web_link(const std::string& url) {
    Url u(curl_url());
    if (!u) throw Failure(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        // The URL library reads only addresses with "//"; a mail, telephone or
        // script link still has a scheme, and it is the scheme that refuses it.
        const char* scheme = g_uri_peek_scheme(url.c_str());
        if (scheme && !is_web_scheme(scheme)) throw Failure(kOnlyWebLinks);
        throw Failure(curl_url_strerror(rc));
    }
    if (!is_web_scheme(url_part(u.get(), CURLUPART_SCHEME, 0))) throw Failure(kOnlyWebLinks);

    // Host names are case-insensitive and written in lower case; a name in
    // another script is written in its ASCII (punycode) form.
    std::string host = url_part(u.get(), CURLUPART_HOST, 0);
    if (!host.empty() && host.front() != '[') {
        char* ascii = g_hostname_to_ascii(host.c_str());
        if (!ascii) throw Failure(curl_url_strerror(CURLUE_BAD_HOSTNAME));
        rc = curl_url_set(u.get(), CURLUPART_HOST, ascii, 0);
        g_free(ascii);
        if (rc != CURLUE_OK) throw Failure(curl_url_strerror(rc));
    }
    return url_part(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

json save_file(Host& host, const std::string& name, const std::string& base64) {
    const std::string bytes = decode_base64(base64);
    const std::optional<std::string> chosen = host.dialogs.save_file(clean_file_name(name), {});
    if (!chosen) return false;
    write_whole_file(*chosen, bytes);
    return true;
}

json open_url(Host& host, const std::string& url) {
    host.links.open(web_link(url));
    return nullptr;
}

// The web view lays a date box out in the order of its language's short date
// (the language of the element is not consulted): English languages whose
// short date has the order wanted and a decimal point, except for year first,
// where no English one with a point has it; the comma of "en-SE" touches no
// box of the interface, whose one number box takes whole copies.
std::string date_box_language(const std::string& date_format) {
    if (date_format == "MM/DD/YYYY") return "en-US";
    if (date_format == "YYYY-MM-DD") return "en-SE";
    return "en-GB";
}

json set_date_format(Host& host, const std::string& format) {
    host.date_boxes.set_language(date_box_language(format));
    return nullptr;
}

}  // namespace tillvane
