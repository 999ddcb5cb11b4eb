#pragma once
// Local and UTC time texts. The local zone is the process's (TZ, tzset), read
// through localtime_r so that other threads are not disturbed.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tillvane {

std::string format_local(std::time_t t, const char* format);
std::string format_utc(std::time_t t, const char* format);

// "%Y%m%d-%H%M%S-" followed by the milliseconds as three digits, local time.
std::string local_stamp_millis(std::chrono::system_clock::time_point when);

// Reads exactly "%Y%m%d-%H%M%S" as a local date and time. A time that exists
// twice (the clock was set back) gives the earlier instant; text that is no
// date and time, or a local time that never existed (the clock was set
// forward), gives nothing.
std::optional<std::time_t> read_local_stamp(std::string_view text);

}  // namespace tillvane
