// Opening a PostgreSQL connection text in a build without the PostgreSQL
// backend. Without libpq the text cannot be read as libpq would read it, so
// nothing of it is shown: it might hold a password.
#include "base/error.h"
#include "store/backend.h"
#include "store/postgres/conninfo.h"

namespace pgksi::payroll {

namespace {

[[noreturn]] void Refuse() {
  throw Error(ErrorKind::kBadInput,
              "the database is a PostgreSQL connection text, and PostgreSQL is not built in: "
              "this pgksi opens SQLite payroll files only");
}

}  // namespace

std::string ShownConnectionText(std::string_view /*text*/) {
  return "(a PostgreSQL connection text)";
}

std::unique_ptr<Connection> OpenPostgresConnection(const std::string& /*name*/,
                                                   const OpenOptions& /*options*/) {
  Refuse();
}

std::unique_ptr<Connection> CreatePostgresDatabase(const std::string& /*name*/,
                                                   int /*busy_timeout_ms*/,
                                                   bool /*replace*/) {
  Refuse();
}

}  // namespace pgksi::payroll
