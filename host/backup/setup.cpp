#include <unistd.h>

#include <cstdio>

#include "backup/auto_copy.h"
#include "host.h"

namespace tillvane {

// Runs once, after the window exists. The copy thread is never joined; its
// first pass comes an hour after start-up.
void setup_app(Host& host) { start_copy_thread(host.open, kCopyPassInterval); }

void end_process(int status) {
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace tillvane
