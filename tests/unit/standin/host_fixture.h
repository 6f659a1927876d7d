// Shared set-up for the stand-in host's tests: a clean calling-thread host
// and an in-memory ledger database.
#ifndef PGKSI_TESTS_UNIT_STANDIN_HOST_FIXTURE_H_
#define PGKSI_TESTS_UNIT_STANDIN_HOST_FIXTURE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "pgksi/host_abi.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "standin/host.h"
#include "standin/ledger.h"

namespace pgksi::standin::testing {

// Takes a text that the host returned and frees it; "<null>" for NULL.
inline std::string Take(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  FreeText(text);
  return out;
}

// An in-memory SQLite database, with the ledger table unless asked not to.
class MemoryDb {
 public:
  explicit MemoryDb(bool with_ledger_table = true) {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open :memory:";
    if (with_ledger_table) Exec(pgksi::payroll::LedgerTableSql().c_str());
  }
  ~MemoryDb() { sqlite3_close(db_); }
  MemoryDb(const MemoryDb&) = delete;
  MemoryDb& operator=(const MemoryDb&) = delete;

  sqlite3* get() const { return db_; }

  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    sqlite3_free(message);
  }

  // Adds a ledger row; texts are UTF-8, nullopt stores NULL.
  void AddRow(const std::string& empleado, const std::string& n_prestamo,
              std::optional<std::string> fecha, std::optional<double> valor,
              std::optional<double> aplicado, std::optional<std::string> marca) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO LIB VALUES (?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, empleado.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, n_prestamo.c_str(), -1, SQLITE_TRANSIENT);
    if (fecha) sqlite3_bind_text(stmt, 3, fecha->c_str(), -1, SQLITE_TRANSIENT);
    if (valor) sqlite3_bind_double(stmt, 4, *valor);
    if (aplicado) sqlite3_bind_double(stmt, 5, *aplicado);
    if (marca) sqlite3_bind_text(stmt, 6, marca->c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }

  int CountRows() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM LIB", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Every test starts from a calling-thread host as a new thread gets it, and
// an empty result queue, and leaves it so.
class HostTest : public ::testing::Test {
 protected:
  HostTest() : host_(ThreadHost::Current()) { Reset(); }
  ~HostTest() override { Reset(); }

  void Reset() {
    host_.Reset();
    ResultQueue::Process().Clear();
  }

  ThreadHost& host_;
};

}  // namespace pgksi::standin::testing

#endif  // PGKSI_TESTS_UNIT_STANDIN_HOST_FIXTURE_H_
