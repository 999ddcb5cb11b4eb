#include "commands.h"
#include "failure.h"

namespace tillvane {

json db_open(Host&, const std::string&) { throw Failure(kNotAvailable); }

json db_get(Host&, const std::string&, const std::string&) { throw Failure(kNotAvailable); }

json db_all(Host&, const std::string&) { throw Failure(kNotAvailable); }

json db_range(Host&, const std::string&, const std::string&, const std::string&) { throw Failure(kNotAvailable); }

json db_batch(Host&, const std::vector<Op>&) { throw Failure(kNotAvailable); }

}  // namespace tillvane
