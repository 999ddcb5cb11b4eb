#include "commands.h"
#include "failure.h"

namespace tillvane {

json db_backups(Host&, const std::string&) { throw Failure(kNotAvailable); }

json db_backup(Host&, const std::string&, const std::string&) { throw Failure(kNotAvailable); }

json db_backup_export(Host&, const std::string&) { throw Failure(kNotAvailable); }

json db_backup_check(Host&, const std::string&, const std::optional<std::string>&) { throw Failure(kNotAvailable); }

json db_restore(Host&, const std::string&, const std::string&) { throw Failure(kNotAvailable); }

}  // namespace tillvane
