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
#ifndef PGKSI_SERVE_READER_POOL_H_
#define PGKSI_SERVE_READER_POOL_H_

#include <mutex>
#include <string>
#include <vector>

#include "store/database.h"

namespace pgksi::serve {

class ReaderPool {
 public:
  ReaderPool() = default;
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // A connection to `path` for reading: a kept one, or a new one (throws
  // Error as Database::Open does). REQUIRES: every call names the same path.
  payroll::Database Take(const std::string& path);
  // Keeps `db`, open, for a later Take. REQUIRES: no transaction open.
  void Give(payroll::Database db);

 private:
  std::mutex mutex_;
  std::vector<payroll::Database> idle_;
};

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_READER_POOL_H_
