#include "commands.h"
#include "failure.h"

namespace tillvane {

json printers(Host&) { throw Failure(kNotAvailable); }

json print_raw(Host&, const std::string&, const std::string&, const std::string&) { throw Failure(kNotAvailable); }

}  // namespace tillvane
