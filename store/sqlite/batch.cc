/*
 * Turns rows given one at a time into INSERTs of many rows. Add copies each row into a flat array
 * in column order; the row that fills it makes SharedColumns find the columns that hold one value
 * throughout, Many find or prepare the INSERT for that set, and StoreMany bind and step it. Send
 * stores a part-filled array row by row through the one-row statement. Both set the row count back
 * to zero whether or not storing worked, so a failed row is not tried again.
 */
#include "store/sqlite/batch.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace pgksi::payroll {

SqliteBatch::SqliteBatch(sqlite3* db, std::string sql, SimpleInsert insert)
    : db_(db), sql_(std::move(sql)), insert_(std::move(insert)) {}

SqliteBatch::~SqliteBatch() { Finalize(); }

// Leaves null and empty members behind, so a second call, as from the destructor after the
// connection's Close, does nothing. Rows still kept are dropped, not stored.
void SqliteBatch::Finalize() {
  sqlite3_finalize(one_);
  for (auto& [shared, stmt] : many_) sqlite3_finalize(stmt);
  one_ = nullptr;
  many_.clear();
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
    // Puts values in column order: for VALUES (?2, ?1), column 0 takes params[1]. From here on the
    // statement's own numbering no longer matters.
    const std::size_t p = static_cast<std::size_t>(insert_.params[c] - 1);
    static const Value kUnbound;
    row[c] = p < params.size() ? params[p] : kUnbound;  // reuses the kept text's buffer
  }
  if (++rows_ < kRows) return SQLITE_OK;
  const std::uint64_t shared = SharedColumns();
  sqlite3_stmt* many = nullptr;
  int rc = Many(shared, &many);
  if (rc == SQLITE_OK) rc = StoreMany(many, shared);
  rows_ = 0;
  return rc;
}

// Reads all kRows rows, so it holds only when the array is full; after a part-filled batch, the
// later rows are old values.
std::uint64_t SqliteBatch::SharedColumns() const {
  const std::size_t n = insert_.params.size();
  std::uint64_t shared = 0;
  for (std::size_t c = 0; c < n && c < 64; ++c) {
    const Value& first = kept_[c];
    bool same = true;
    for (std::size_t r = 1; r < kRows && same; ++r) {
      const Value& v = kept_[r * n + c];
      if (v.type != first.type) {
        same = false;
        continue;
      }
      switch (v.type) {
        case ValueType::kText:
        case ValueType::kBlob:
          same = v.text == first.text;
          break;
        case ValueType::kInteger:
          same = v.integer == first.integer;
          break;
        case ValueType::kReal:
          // By bits: -0.0 is not 0.0 to the table.
          same = std::memcmp(&v.real, &first.real, sizeof v.real) == 0;
          break;
        case ValueType::kNull:
          // Two NULLs have equal types and nothing more to compare, so same stays true.
          break;
      }
    }
    if (same) shared |= std::uint64_t{1} << c;
  }
  return shared;
}

int SqliteBatch::Many(std::uint64_t shared, sqlite3_stmt** stmt) {
  for (auto& [mask, prepared] : many_) {
    if (mask == shared) {
      *stmt = prepared;
      return SQLITE_OK;
    }
  }
  const int rc = Prepare(InsertOf(kRows, shared), stmt);
  // Only a statement that was prepared is remembered; after a failure the next full batch tries
  // again.
  if (rc == SQLITE_OK) many_.emplace_back(shared, *stmt);
  return rc;
}

std::string SqliteBatch::InsertOf(std::size_t rows, std::uint64_t shared) const {
  const std::size_t n = insert_.params.size();
  std::string sql = "INSERT INTO " + insert_.table + " (" + insert_.columns + ") VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r == 0 ? "(" : ", (";
    for (std::size_t c = 0; c < n; ++c) {
      // Shifting a 64-bit mask by 64 or more is undefined, so later columns always get a parameter
      // for each row.
      const bool once = c < 64 && (shared >> c & 1) != 0;
      // With n = 3, two rows and column 0 shared, this gives (?1, ?2, ?3), (?1, ?5, ?6). The
      // number 4 is skipped, not reused, so StoreMany can bind kept_[i] to i + 1.
      sql += (c == 0 ? "?" : ", ?") + std::to_string((once ? 0 : r * n) + c + 1);
    }
    sql += ")";
  }
  return sql;
}

int SqliteBatch::StoreMany(sqlite3_stmt* stmt, std::uint64_t shared) {
  const std::size_t n = insert_.params.size();
  int rc = SQLITE_OK;
  for (std::size_t i = 0; i < kRows * n && rc == SQLITE_OK; ++i) {
    const std::size_t c = i % n;
    if (i >= n && c < 64 && (shared >> c & 1) != 0) continue;  // bound with the first row
    rc = Bind(stmt, static_cast<int>(i + 1), kept_[i]);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  // SQLite refuses new bindings on a stepped statement until it is reset; rc already holds the
  // step's result.
  sqlite3_reset(stmt);
  return rc;
}

int SqliteBatch::Send() {
  int rc = SQLITE_OK;
  if (rows_ > 0) rc = PrepareOne();
  // Stops at the first row that fails; the rows before it have already been stored.
  for (std::size_t r = 0; r < rows_ && rc == SQLITE_OK; ++r) rc = Store(one_, r, 1);
  rows_ = 0;
  return rc;
}

int SqliteBatch::Bind(sqlite3_stmt* stmt, int index, const Value& v) {
  // The kept values stay as they are until the step is over.
  switch (v.type) {
    case ValueType::kText:
      return sqlite3_bind_text64(stmt, index, v.text.data(), v.text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
    case ValueType::kBlob:
      return sqlite3_bind_blob64(stmt, index, v.text.data(), v.text.size(), SQLITE_STATIC);
    case ValueType::kReal:
      return sqlite3_bind_double(stmt, index, v.real);
    case ValueType::kInteger:
      return sqlite3_bind_int64(stmt, index, v.integer);
    case ValueType::kNull:
      return sqlite3_bind_null(stmt, index);
  }
  return SQLITE_OK;
}

int SqliteBatch::Store(sqlite3_stmt* stmt, std::size_t first, std::size_t count) {
  const std::size_t n = insert_.params.size();
  int index = 1;
  int rc = SQLITE_OK;
  // With n = 3 and first = 2, i runs from 6 to 8 while index runs from 1 to 3.
  for (std::size_t i = first * n; i < (first + count) * n && rc == SQLITE_OK; ++i, ++index) {
    rc = Bind(stmt, index, kept_[i]);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_reset(stmt);
  return rc;
}

}  // namespace pgksi::payroll
