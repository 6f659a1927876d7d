#include "store/sqlite/batch.h"

#include <sqlite3.h>

#include <utility>

namespace pgksi::payroll {

SqliteBatch::SqliteBatch(sqlite3* db, std::string sql, SimpleInsert insert)
    : db_(db), sql_(std::move(sql)), insert_(std::move(insert)) {}

SqliteBatch::~SqliteBatch() { Finalize(); }

void SqliteBatch::Finalize() {
  sqlite3_finalize(one_);
  sqlite3_finalize(many_);
  one_ = nullptr;
  many_ = nullptr;
  rows_ = 0;
}

int SqliteBatch::PrepareOne() {
  return one_ != nullptr ? SQLITE_OK : Prepare(InsertOf(1), &one_);
}

int SqliteBatch::Prepare(const std::string& sql, sqlite3_stmt** stmt) {
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  return rc;
}

int SqliteBatch::Add(const std::vector<Value>& params) {
  const std::size_t n = insert_.params.size();
  if (kept_.empty()) kept_.resize(kRows * n);
  Value* row = &kept_[rows_ * n];
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t p = static_cast<std::size_t>(insert_.params[c] - 1);
    static const Value kUnbound;
    row[c] = p < params.size() ? params[p] : kUnbound;  // reuses the kept text's buffer
  }
  if (++rows_ < kRows) return SQLITE_OK;
  int rc = many_ != nullptr ? SQLITE_OK : Prepare(InsertOf(kRows), &many_);
  if (rc == SQLITE_OK) rc = Store(many_, 0, kRows);
  rows_ = 0;
  return rc;
}

std::string SqliteBatch::InsertOf(std::size_t rows) const {
  std::string row_values = "(";
  for (std::size_t c = 0; c < insert_.params.size(); ++c) row_values += c == 0 ? "?" : ", ?";
  row_values += ")";
  std::string sql = "INSERT INTO " + insert_.table + " (" + insert_.columns + ") VALUES ";
  for (std::size_t r = 0; r < rows; ++r) sql += (r == 0 ? "" : ", ") + row_values;
  return sql;
}

int SqliteBatch::Send() {
  int rc = SQLITE_OK;
  if (rows_ > 0) rc = PrepareOne();
  for (std::size_t r = 0; r < rows_ && rc == SQLITE_OK; ++r) rc = Store(one_, r, 1);
  rows_ = 0;
  return rc;
}

int SqliteBatch::Store(sqlite3_stmt* stmt, std::size_t first, std::size_t count) {
  const std::size_t n = insert_.params.size();
  int index = 1;
  int rc = SQLITE_OK;
  for (std::size_t i = first * n; i < (first + count) * n && rc == SQLITE_OK; ++i, ++index) {
    // The kept values stay as they are until the step is over.
    const Value& v = kept_[i];
    switch (v.type) {
      case ValueType::kText:
        rc = sqlite3_bind_text64(stmt, index, v.text.data(), v.text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
        break;
      case ValueType::kBlob:
        rc = sqlite3_bind_blob64(stmt, index, v.text.data(), v.text.size(), SQLITE_STATIC);
        break;
      case ValueType::kReal:
        rc = sqlite3_bind_double(stmt, index, v.real);
        break;
      case ValueType::kInteger:
        rc = sqlite3_bind_int64(stmt, index, v.integer);
        break;
      case ValueType::kNull:
        rc = sqlite3_bind_null(stmt, index);
        break;
    }
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_reset(stmt);
  return rc;
}

}  // namespace pgksi::payroll
