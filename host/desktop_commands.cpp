#include "commands.h"
#include "failure.h"

namespace tillvane {

json save_file(Host&, const std::string&, const std::string&) { throw Failure(kNotAvailable); }

json open_url(Host&, const std::string&) { throw Failure(kNotAvailable); }

}  // namespace tillvane
