/*
 * Gives a kept connection two checks on what it remembers: a number that shows other connections'
 * commits, and a fresh reading of the schema version from META.
 */
#include "store/data_version.h"

#include <string>

#include "store/backend.h"
#include "store/schema.h"

namespace pgksi::payroll {

std::optional<std::int64_t> DataVersion(Database& db) {
  if (NamesServerDatabase(db.path())) return std::nullopt;
  Statement version(db, "PRAGMA data_version");
  if (!version.Step()) return std::nullopt;
  return version.Int(0);
}

void RecheckSchemaVersion(Database& db) {
  std::string schema, version;
  Statement meta(db, "SELECT NOMBRE, VALOR FROM META WHERE NOMBRE IN ('schema', 'version')");
  while (meta.Step()) {
    const std::string_view name = meta.Text(0);
    if (name == "schema") schema = std::string(meta.Text(1));
    if (name == "version") version = std::string(meta.Text(1));
  }
  // A throw from KnownSchemaVersion leaves the connection's earlier version in place, since the
  // setter then never runs.
  db.connection().set_schema_version(KnownSchemaVersion(db.path(), schema, version));
}

}  // namespace pgksi::payroll
