#include "serve/reader_pool.h"

#include <utility>

#include "schedule/schedule_tables.h"
#include "store/data_version.h"

namespace pgksi::serve {

KeptReader ReaderPool::Take(const std::string& path) {
  std::optional<KeptReader> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      kept.emplace(std::move(idle_.back()));
      idle_.pop_back();
    }
  }
  if (kept) {
    // Throws for a schema this pgksi does not read: the connection is
    // closed with `kept`, and the next Take opens anew (and refuses too).
    const std::optional<std::int64_t> version = payroll::DataVersion(kept->db);
    if (!version || version != kept->checked_version) {
      payroll::RecheckSchemaVersion(kept->db);
      kept->checked_version = version;
    }
    return std::move(*kept);
  }
  payroll::Database db = payroll::Database::Open(path, {.mode = payroll::OpenMode::kRead});
  db.KeepStatements();
  const std::optional<std::int64_t> version = payroll::DataVersion(db);
  return KeptReader{.db = std::move(db),
                    .tables = std::make_shared<payroll::ScheduleTables>(),
                    .checked_version = version};
}

void ReaderPool::Give(KeptReader reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(reader));
}

}  // namespace pgksi::serve
