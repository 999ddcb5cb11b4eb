#pragma once
// One HTTPS GET with libcurl: TLS verified (against the system's store unless
// a CA file is named), redirects followed to https addresses only.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tillvane {

struct FetchOptions {
    std::string accept;
    std::string ca_file;  // empty: the system's certificate store
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds total_timeout{0};  // zero: none
    std::chrono::seconds stall_timeout{0};       // below 1 KiB/s this long; zero: none
    std::uint64_t max_bytes = 0;                 // a larger body fails the fetch
};

struct Fetched {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// The fetch did not complete: libcurl's own message, or a body over the limit.
struct FetchError : std::runtime_error {
    FetchError(const std::string& message, bool too_large) : std::runtime_error(message), too_large(too_large) {}
    bool too_large;
};

Fetched https_get(const std::string& url, const FetchOptions& options);

// "404 Not Found": the status code with its standard reason, which HTTP/2
// answers do not carry.
std::string status_text(long status);

}  // namespace tillvane
