#pragma once
// The automatic "daily" copy: made when a shop opens and by a background
// thread that looks once an hour, so a program left running across midnight
// gets the new day's copy too.
#include <chrono>

#include "state.h"

namespace tillvane {

inline constexpr std::chrono::seconds kCopyPassInterval{3600};

// Makes the day's "daily" copy when the shop has been set up (it holds a
// "meta" record) and has none for today's local date yet. The caller holds the
// Open lock; a failure is thrown.
void daily_copy(OpenShop& shop);

// Sleeps `interval`, then runs daily_copy on the open shop under the Open lock
// and drops its outcome; forever.
[[noreturn]] void hourly_copy_loop(Open& open, std::chrono::milliseconds interval);

// Starts hourly_copy_loop on a detached thread with a 2 MiB stack; the
// program stops when the thread cannot be started.
void start_copy_thread(Open& open, std::chrono::milliseconds interval);

}  // namespace tillvane
