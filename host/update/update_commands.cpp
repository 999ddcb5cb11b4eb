#include "commands.h"
#include "failure.h"

namespace tillvane {

json update_check(Host&, const std::string&) { throw Failure(kNotAvailable); }

json update_install(Host&) { throw Failure(kNotAvailable); }

}  // namespace tillvane
