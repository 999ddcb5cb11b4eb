#include "host.h"

namespace tillvane {

void setup_app(Host&) {}

}  // namespace tillvane
