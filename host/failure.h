#pragma once
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tillvane {

// A command's failure. Its text reaches the page unchanged: either one of the
// program's own sentences or a library's or the system's own message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system's message for an error number, in the form every command uses.
inline std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

[[noreturn]] inline void fail_os(int code) { throw Failure(os_error_text(code)); }

}  // namespace tillvane
