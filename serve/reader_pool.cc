#include "serve/reader_pool.h"

#include <utility>

namespace pgksi::serve {

payroll::Database ReaderPool::Take(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      payroll::Database db = std::move(idle_.back());
      idle_.pop_back();
      return db;
    }
  }
  payroll::Database db = payroll::Database::Open(path, {.mode = payroll::OpenMode::kRead});
  db.KeepStatements();
  return db;
}

void ReaderPool::Give(payroll::Database db) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(db));
}

}  // namespace pgksi::serve
