// serve/reader_pool.h: the service's connections for reading, kept open
// from one request to the next.
//
// Opening a payroll database costs more than most of the service's answers
// (the backend reads its schema, a server authenticates the session), so a
// request takes a connection that an earlier one gave back, and gives it
// back when it is done. A connection sees every commit made before each of
// its transactions begins, as a new one would. One that was in use when a
// request failed is closed instead of kept: whatever failed may have left
// it unusable (a server gone). At most as many are kept as requests ran at
// once. Each keeps its prepared statements too (Database::KeepStatements):
// a request runs the same few as the one before.
//
// What opening checked is checked again when the database may have changed
// since: Take reads META's schema version anew whenever the connection's
// data version (store/data_version.h) moved, and always on a server
// database, which has none. A database that another pgksi upgraded is then
// read as its new version, or, when this pgksi does not read that version,
// refused with Error(kOtherSchema) (the service answers 503 naming the
// version) and the connection is closed, rather than served from a view of
// a schema that is gone. A schedule's code tables are kept with each
// connection (schedule/schedule_tables.h), checked by the same version.
#ifndef PGKSI_SERVE_READER_POOL_H_
#define PGKSI_SERVE_READER_POOL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace pgksi::payroll {
class ScheduleTables;
}  // namespace pgksi::payroll

namespace pgksi::serve {

// A kept connection and what is kept with it.
struct KeptReader {
  payroll::Database db;
  // The schedules' code tables of this connection (shared_ptr: this header
  // does not hold the type's definition).
  std::shared_ptr<payroll::ScheduleTables> tables;
  // The data version at which the schema version was last read.
  std::optional<std::int64_t> checked_version;
};

class ReaderPool {
 public:
  ReaderPool() = default;
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // A connection to `path` for reading: a kept one, its schema version
  // checked as above, or a new one (throws Error as Database::Open does).
  // REQUIRES: every call names the same path.
  KeptReader Take(const std::string& path);
  // Keeps `reader`, open, for a later Take. REQUIRES: no transaction open.
  void Give(KeptReader reader);

 private:
  std::mutex mutex_;
  std::vector<KeptReader> idle_;
};

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_READER_POOL_H_
