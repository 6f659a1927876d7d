#include <gtest/gtest.h>

#include <string>

#include "host/records.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"
#include "host_fixture.h"
#include "base/latin1.h"

namespace pgksi::standin::testing {
namespace {

// Values that a loan field may hold, host texts, with the literal each must
// become: the value between quotes, every quote doubled, nothing else changed.
const struct {
  std::string value;
  std::string literal;
} kQuotingCases[] = {
    {"", "''"},
    {"PR-1", "'PR-1'"},
    {"PR-1   ", "'PR-1   '"},
    {"'", "''''"},
    {"O'Brien", "'O''Brien'"},
    {"''x''", "'''''x'''''"},
    {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
    {"a\"b\\c%d_e;", "'a\"b\\c%d_e;'"},
    {"Mu\xF1oz \xE9'\xFF", "'Mu\xF1oz \xE9''\xFF'"},
};

// The host text that `SELECT <literal>` gives back from the database.
std::string SelectBack(sqlite3* db, const std::string& literal) {
  // SQLite takes UTF-8, and a lone Latin-1 byte such as F1 is not valid UTF-8, so the literal is
  // converted here and the answer converted back below.
  const std::string sql = "SELECT " + latin1::ToUtf8(literal);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, &tail) != SQLITE_OK) {
    return "<prepare failed: " + std::string(sqlite3_errmsg(db)) + ">";
  }
  std::string out = *tail != '\0' ? "<text left over>" : "<no row>";
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_count(stmt) == 1) {
    latin1::FromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), out);
  }
  // The text from sqlite3_column_text belongs to the statement, so it has to be read before this
  // call.
  sqlite3_finalize(stmt);
  return out;
}

class SqlLiteralTest : public HostTest {};

TEST_F(SqlLiteralTest, QuotesSoThatTheDatabaseReadsTheValueBack) {
  MemoryDb db;
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  for (bool with_ledger : {true, false}) {
    host_.set_ledger(with_ledger ? &ledger : nullptr);
    for (const auto& c : kQuotingCases) {
      const std::string literal = Take(FNSQLFMT(c.value.c_str()));
      EXPECT_EQ(literal, c.literal) << "ledger " << with_ledger;
      EXPECT_EQ(SelectBack(db.get(), literal), c.value) << literal;
    }
  }
}

TEST_F(SqlLiteralTest, LedgerStatementSelectsOnlyThatLoansRows) {
  MemoryDb db;
  db.AddRow("E-001", "PR-1", "2025-01-01", 1, 0, "plain");
  db.AddRow("O'Brien", "PR-'1", "2025-01-02", 2, 0, "quoted");
  db.AddRow("O'Brien", "PR-1", "2025-01-03", 4, 0, "same emp");
  db.AddRow("x", "y", "2025-01-04", 8, 0, "any");
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);

  struct Case {
    const char* empleado;
    const char* n_prestamo;
    double valor_sum;
  } cases[] = {
      {"O'Brien", "PR-'1", 2},
      {"E-001", "PR-1", 1},
      {"x' OR '1'='1", "y' OR '1'='1", 0},  // an attempt to widen the query selects nothing
      {"x' --", "y", 0},
  };
  for (const Case& c : cases) {
    const std::string statement = "Select * from LIB  WHERE  LIB.EMPLEADO = " +
                                  Take(FNSQLFMT(c.empleado)) + " AND " + " LIB.N_PRESTAMO = " +
                                  Take(FNSQLFMT(c.n_prestamo)) + " ORDER BY LIB.FECHA";
    RunLedgerQuery(ThreadInstance(PGK_LIB_TABLE), statement.c_str());
    EXPECT_EQ(Take(ErrorText()), "") << statement;
    double sum = 0;
    while (NextLedgerRow(ThreadInstance(PGK_ACCESS_LIB)) == 0) {
      sum += records::ReadReal(host_.lib(), records::lib::Valor);
    }
    EXPECT_EQ(sum, c.valor_sum) << statement;
  }
}

}  // namespace
}  // namespace pgksi::standin::testing
