// store/data_version.h: whether what a kept connection knows of its
// database still holds.
//
// A program that keeps a connection open from one request to the next (the
// service) keeps what it read through it too: the schema version that
// opening read, and the code tables that a projection reads on every call.
// Another process may commit meanwhile (a post, an import, an upgrade of the
// schema by a newer pgksi). DataVersion tells it cheaply: on SQLite it is
// `PRAGMA data_version`, a number of the connection that changes when any
// other connection has committed to the file since the last time it was
// asked, and costs no read of the file. A server database has no such
// number to ask for without a round trip, so there it is none, and whatever
// is kept is to be read anew.
#ifndef PGKSI_STORE_DATA_VERSION_H_
#define PGKSI_STORE_DATA_VERSION_H_

#include <cstdint>
#include <optional>

#include "store/database.h"

namespace pgksi::payroll {

// The connection's data version, or none on a server database. Inside a
// read transaction, once it has read, the version is that of the
// transaction's snapshot. Throws Error when the database fails.
std::optional<std::int64_t> DataVersion(Database& db);

// Reads META's schema and version again, as opening does, and sets
// db.schema_version() to what they name. Throws Error(kOtherSchema), naming
// the database, for another schema or a version this pgksi does not read
// (a newer pgksi upgraded it); other kinds when the database fails.
void RecheckSchemaVersion(Database& db);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_DATA_VERSION_H_
