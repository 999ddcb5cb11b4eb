#pragma once
#include <memory>

#include "print/spool.h"

namespace tillvane {

// The computer's own print system.
std::unique_ptr<PrintSpool> make_system_spool();

}  // namespace tillvane
