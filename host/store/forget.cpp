#include "commands.h"
#include "failure.h"

namespace tillvane {

json db_forget(Host&, const std::string&) { throw Failure(kNotAvailable); }

}  // namespace tillvane
