// Opening a PostgreSQL URI in a build without the PostgreSQL backend.
#include "base/error.h"
#include "store/backend.h"

namespace pgksi::payroll {

std::unique_ptr<Connection> OpenPostgresConnection(const std::string& uri,
                                                   const OpenOptions& /*options*/) {
  // Only the scheme is shown: the rest of a URI may hold a password.
  const std::string scheme = uri.substr(0, uri.find("://"));
  throw Error(ErrorKind::kBadInput,
              "cannot open the " + scheme + ":// database: PostgreSQL is not built in; this "
              "pgksi opens SQLite payroll files only");
}

}  // namespace pgksi::payroll
