/*
 * Binds make_system_spool() to CUPS; each call creates a separate spool.
 */
#include "print/system_spool.h"

#include "platform/cups_spool.h"

namespace tillvane {

std::unique_ptr<PrintSpool> make_system_spool() { return std::make_unique<CupsSpool>(); }

}  // namespace tillvane
