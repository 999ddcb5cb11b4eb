#include "store/local_time.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace tillvane {

std::string format_local(std::time_t t, const char* format) {
    std::tm fields{};
    localtime_r(&t, &fields);
    char out[64];
    return std::string(out, std::strftime(out, sizeof out, format, &fields));
}

std::string format_utc(std::time_t t, const char* format) {
    std::tm fields{};
    gmtime_r(&t, &fields);
    char out[64];
    return std::string(out, std::strftime(out, sizeof out, format, &fields));
}

std::string local_stamp_millis(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto millis = duration_cast<milliseconds>(since - secs).count();
    if (millis < 0) {  // before 1970: keep the second and its fraction together
        secs -= seconds(1);
        millis += 1000;
    }
    char ms[8];
    std::snprintf(ms, sizeof ms, "-%03d", static_cast<int>(millis));
    return format_local(static_cast<std::time_t>(secs.count()), "%Y%m%d-%H%M%S") + ms;
}

namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool same_fields(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

std::optional<std::time_t> read_local_stamp(std::string_view text) {
    if (text.size() != 15 || text[8] != '-') return std::nullopt;
    std::tm want{};
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || !digits(text, 4, 2, month) || !digits(text, 6, 2, day) ||
        !digits(text, 9, 2, hour) || !digits(text, 11, 2, minute) || !digits(text, 13, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    want.tm_year = year - 1900;
    want.tm_mon = month - 1;
    want.tm_mday = day;
    want.tm_hour = hour;
    want.tm_min = minute;
    want.tm_sec = second;

    // The fields read as if they were UTC; the real instant is that minus the
    // zone's offset at the instant. Offsets in force within a day and a half
    // either side cover every transition, so try each and keep the instants
    // whose local reading gives the same fields back.
    std::tm as_utc = want;
    const std::time_t naive = timegm(&as_utc);
    if (!same_fields(as_utc, want)) return std::nullopt;  // such as 31 February
    std::vector<long> offsets;
    for (int hours = -36; hours <= 36; hours += 3) {
        const std::time_t probe = naive + hours * 3600;
        std::tm local{};
        if (!localtime_r(&probe, &local)) continue;
        if (std::find(offsets.begin(), offsets.end(), local.tm_gmtoff) == offsets.end())
            offsets.push_back(local.tm_gmtoff);
    }
    std::optional<std::time_t> earliest;
    for (long offset : offsets) {
        const std::time_t candidate = naive - offset;
        std::tm local{};
        if (!localtime_r(&candidate, &local) || !same_fields(local, want)) continue;
        if (!earliest || candidate < *earliest) earliest = candidate;
    }
    return earliest;
}

}  // namespace tillvane
