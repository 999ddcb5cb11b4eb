#include "backup/auto_copy.h"
#include "host.h"

namespace tillvane {

// Runs once, after the window exists. The copy thread is never joined; its
// first pass comes an hour after start-up.
void setup_app(Host& host) { start_copy_thread(host.open, kCopyPassInterval); }

}  // namespace tillvane
