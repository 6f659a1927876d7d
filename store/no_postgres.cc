// Opening a PostgreSQL URI in a build without the PostgreSQL backend.
#include "base/error.h"
#include "store/backend.h"
#include "store/postgres/names.h"

namespace pgksi::payroll {

namespace {

[[noreturn]] void Refuse(const std::string& name) {
  throw Error(ErrorKind::kBadInput,
              "cannot open the PostgreSQL database " + MaskPassword(name) +
                  ": PostgreSQL is not built in; this pgksi opens SQLite payroll files only");
}

}  // namespace

std::unique_ptr<Connection> OpenPostgresConnection(const std::string& name,
                                                   const OpenOptions& /*options*/) {
  Refuse(name);
}

std::unique_ptr<Connection> CreatePostgresDatabase(const std::string& name,
                                                   int /*busy_timeout_ms*/,
                                                   bool /*replace*/) {
  Refuse(name);
}

}  // namespace pgksi::payroll
