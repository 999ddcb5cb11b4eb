/*
 * Runs one blocking GET through libcurl and gives back the status with the whole body in memory.
 * https_get sets up a handle, write_body collects the chunks through a Sink that points into the
 * result, and a flag left in the Sink becomes an exception after the transfer. An HTTP error
 * status is not a failure here: a 404 returns normally, so the caller must look at the status.
 * status_text supplies the wording for such a message.
 */
#include "update/fetch.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace tillvane {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Shared by https_get and write_body for one transfer. too_large records why the transfer was cut
// short, since libcurl itself would report no more than a write error.
struct Sink {
    std::vector<std::uint8_t>* body;
    std::uint64_t limit;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // A limit of 0 means none. The test runs before the append, so the body never grows past the
    // limit: with a limit of 100 and 90 bytes held, a chunk of 10 is kept and one of 11 stops the
    // fetch.
    if (sink->limit && sink->body->size() + n > sink->limit) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

}  // namespace

Fetched https_get(const std::string& url, const FetchOptions& options) {
    // Global set-up has to come before the first handle, and call_once keeps concurrent first
    // fetches from racing into it.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) throw FetchError(curl_easy_strerror(CURLE_FAILED_INIT), false);
    CURL* c = curl.get();
    Fetched fetched;
    Sink sink{&fetched.body, options.max_bytes};
    char error[CURL_ERROR_SIZE] = {};
    // libcurl keeps a pointer to this list instead of copying it, so it must live until the
    // transfer ends; the same goes for sink and error.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (!options.accept.empty())
        headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The peer check covers the certificate chain; the value 2 also requires the certificate to
    // match the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    // Keeps libcurl from using signals for its time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tillvane-updater");
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // A zero connect time selects libcurl's built-in default, not an unlimited wait, unlike the
    // zero total below.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.stall_timeout.count() > 0) {
        // These two options work as a pair: the transfer fails once its speed stays under 1024
        // bytes per second for the whole stall time, so a slow but steady download may go on.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    }
    // Refuses a body whose declared length is already over the limit; write_body covers answers
    // that declare none.
    if (options.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);
    // Tested before the general error because a stop by write_body comes back as
    // CURLE_WRITE_ERROR, which would otherwise be thrown with too_large false.
    if (rc == CURLE_FILESIZE_EXCEEDED || sink.too_large) throw FetchError("too large", true);
    if (rc != CURLE_OK) throw FetchError(error[0] ? error : curl_easy_strerror(rc), false);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &fetched.status);
    return fetched;
}

std::string status_text(long status) {
    const char* reason = nullptr;
    switch (status) {
        case 100: reason = "Continue"; break;
        case 101: reason = "Switching Protocols"; break;
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 203: reason = "Non Authoritative Information"; break;
        case 204: reason = "No Content"; break;
        case 205: reason = "Reset Content"; break;
        case 206: reason = "Partial Content"; break;
        case 300: reason = "Multiple Choices"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 303: reason = "See Other"; break;
        case 304: reason = "Not Modified"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 402: reason = "Payment Required"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 406: reason = "Not Acceptable"; break;
        case 407: reason = "Proxy Authentication Required"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 410: reason = "Gone"; break;
        case 411: reason = "Length Required"; break;
        case 412: reason = "Precondition Failed"; break;
        case 413: reason = "Payload Too Large"; break;
        case 414: reason = "URI Too Long"; break;
        case 415: reason = "Unsupported Media Type"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 417: reason = "Expectation Failed"; break;
        case 418: reason = "I'm a teapot"; break;
        case 421: reason = "Misdirected Request"; break;
        case 422: reason = "Unprocessable Entity"; break;
        case 423: reason = "Locked"; break;
        case 424: reason = "Failed Dependency"; break;
        case 426: reason = "Upgrade Required"; break;
        case 428: reason = "Precondition Required"; break;
        case 429: reason = "Too Many Requests"; break;
        case 431: reason = "Request Header Fields Too Large"; break;
        case 451: reason = "Unavailable For Legal Reasons"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        case 505: reason = "HTTP Version Not Supported"; break;
        case 506: reason = "Variant Also Negotiates"; break;
        case 507: reason = "Insufficient Storage"; break;
        case 508: reason = "Loop Detected"; break;
        case 510: reason = "Not Extended"; break;
        case 511: reason = "Network Authentication Required"; break;
        default: break;
    }
    // A code outside the table yields just its number, so 299 gives "299".
    return reason ? std::to_string(status) + " " + reason : std::to_string(status);
}

}  // namespace tillvane
