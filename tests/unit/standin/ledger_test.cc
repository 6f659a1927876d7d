/*
 * Runs ledger queries through the host's own calls and checks the rows and error texts that come
 * back. A test fills an in-memory database, wraps a SqliteLedger in a HostLedger and hands that to
 * the host with set_ledger; this has to come before Run. Run leaves its outcome in two texts, read
 * by Error and DriverError, and ReadAll then fetches the rows one at a time through the host's
 * single LIB record. The host is given a plain pointer, so the ledger has to outlive the queries
 * made on it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "host/records.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"
#include "host_fixture.h"
#include "base/latin1.h"

namespace pgksi::standin::testing {
namespace {

namespace lib = records::lib;

// The statement the calculation sends for one loan.
std::string LedgerStatement(const char* empleado, const char* n_prestamo) {
  // FNSQLFMT supplies the quotes around each value. The blanks matter: the two pieces around AND
  // join to two blanks, as in the exact text that SqliteLedger's default mode recognizes for its
  // kept statement.
  return "Select * from LIB  WHERE  LIB.EMPLEADO = " + Take(FNSQLFMT(empleado)) + " AND " +
         " LIB.N_PRESTAMO = " + Take(FNSQLFMT(n_prestamo)) + " ORDER BY LIB.FECHA";
}

// One delivered row, compared exactly; the amounts in these tests are ones a double holds without
// rounding.
struct Row {
  double valor;
  double aplicado;
  std::string marca;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace for
// failures to print the fields.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.valor << ", " << r.aplicado << ", \"" << r.marca << "\"}";
}

class LedgerTest : public HostTest {
 protected:
  void Run(const std::string& statement) {
    RunLedgerQuery(ThreadInstance(PGK_LIB_TABLE), statement.c_str());
  }

  // Reads rows through the access object until it reports none.
  std::vector<Row> ReadAll() {
    std::vector<Row> rows;
    void* access = ThreadInstance(PGK_ACCESS_LIB);
    // 0 means that a row was delivered into the host's LIB record. The next call reuses that
    // record, so the values are copied out before it.
    while (NextLedgerRow(access) == 0) {
      const unsigned char* r = host_.lib();
      rows.push_back({records::ReadReal(r, lib::Valor), records::ReadReal(r, lib::Aplicado),
                      std::string(records::ReadText(r, lib::Marca))});
      // Keeps a ledger that never ends from hanging the test: the loop stops at 101 rows, and the
      // check below then fails.
      if (rows.size() > 100) break;
    }
    EXPECT_NE(NextLedgerRow(access), 0) << "the end of rows stays the end";
    return rows;
  }

  std::string Error() { return Take(ErrorText()); }
  std::string DriverError() { return Take(DriverErrorText()); }
};

TEST_F(LedgerTest, DeliversTheLoansRowsInDateOrder) {
  MemoryDb db;
  // Inserted before the January row, so that insertion order alone would give the wrong result.
  db.AddRow("E-001", "PR-1", "2025-02-01", 2000, 0, "B");
  db.AddRow("E-001  ", "PR-1   ", "2025-01-31", 3000, 500, "A");  // stored with blanks
  db.AddRow("E-001", "PR-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // This row and the next each match only one of the two conditions, and their early dates would
  // put them ahead of the loan's dated rows.
  db.AddRow("E-001", "PR-2", "2025-01-01", 99, 0, "other loan");
  db.AddRow("E-002", "PR-1", "2025-01-01", 98, 0, "other employee");
  db.AddRow("E-001", "PR-1", "2025-03-01", 1, 2, "ABCDEFGHIJKLMN");
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);

  // The loan fields as stored, trailing blanks included.
  Run(LedgerStatement("E-001", "PR-1  "));
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(DriverError(), "");
  EXPECT_EQ(ReadAll(), (std::vector<Row>{
                           {0, 0, ""},  // no FECHA sorts first; NULLs read as 0 and ""
                           {3000, 500, "A"},
                           {2000, 0, "B"},
                           {1, 2, "ABCDEFGHIJ"},  // MARCA cut to 10 characters
                       }));
}

TEST_F(LedgerTest, ConvertsBetweenHostTextsAndUtf8) {
  MemoryDb db;
  db.AddRow("Mu\xC3\xB1oz", "PR-1", "2025-01-01", 10, 0, "\xC3\xA9t\xC3\xA9");  // "Muñoz", "été"
  // The literal is split because the 5 would otherwise be read as another hex digit of \xAC. The
  // euro sign has no ISO 8859-1 code and arrives as a question mark.
  db.AddRow("Mu\xC3\xB1oz", "PR-1", "2025-01-02", 20, 0, "\xE2\x82\xAC" "5");   // "€5"
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);

  // The statement is converted the other way: byte F1 has to become C3 B1 to match the stored
  // name.
  Run(LedgerStatement("Mu\xF1oz", "PR-1"));  // the host text of "Muñoz"
  EXPECT_EQ(ReadAll(), (std::vector<Row>{{10, 0, "\xE9t\xE9"}, {20, 0, "?5"}}));
}

TEST_F(LedgerTest, FindsColumnsByNameWhateverTheirCase) {
  MemoryDb db;
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);
  // The columns come in another order than in LIB, with an unknown one among them, so reading by
  // position would give wrong values.
  Run("SELECT 'm' AS marca, 7.5 AS Aplicado, 'x' AS other, 12 AS valor");
  EXPECT_EQ(ReadAll(), (std::vector<Row>{{12, 7.5, "m"}}));
}

TEST_F(LedgerTest, FailedQueryReportsTheDatabaseTextsAndDeliversNoRows) {
  MemoryDb db(/*with_ledger_table=*/false);
  db.Exec("CREATE TABLE T (VALOR REAL); INSERT INTO T VALUES (1), (2)");
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);

  // Rows of an earlier query are gone after a failure.
  Run("SELECT VALOR FROM T");
  // The query before this one left its two rows unread; none of them may turn up after the
  // failure.
  Run(LedgerStatement("E-001", "PR-1"));
  EXPECT_EQ(Error(), "SQL logic error");
  EXPECT_EQ(DriverError(), "no such table: LIB");
  EXPECT_TRUE(ReadAll().empty());

  // A query that succeeds clears both texts.
  Run("SELECT VALOR FROM T");
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(DriverError(), "");
  EXPECT_EQ(ReadAll().size(), 2u);
}

TEST_F(LedgerTest, ErrorWhileRunningIsAFailedQuery) {
  MemoryDb db;
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);
  // This text prepares without error and fails only when it runs, as the result would be one above
  // the largest 64-bit integer. The error texts are read before any row is asked for, so the query
  // must have begun to run by then.
  Run("SELECT abs(-9223372036854775807 - 1) AS VALOR");
  EXPECT_EQ(Error(), "SQL logic error");
  EXPECT_EQ(DriverError(), "integer overflow");
  EXPECT_TRUE(ReadAll().empty());
}

TEST_F(LedgerTest, RefusesTextAfterTheFirstStatement) {
  MemoryDb db;
  db.AddRow("E-001", "PR-1", "2025-01-01", 10, 0, "A");
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);

  // One closing semicolon and blanks after it are accepted. Anything further is refused, even a
  // lone semicolon or a comment that would do nothing.
  struct Case {
    std::string statement;
    bool runs;
  } cases[] = {
      {"SELECT * FROM LIB", true},
      {"SELECT * FROM LIB;", true},
      {"SELECT * FROM LIB;   ", true},
      {"SELECT * FROM LIB; DELETE FROM LIB", false},
      {"SELECT * FROM LIB;;", false},
      {"SELECT * FROM LIB; -- note", false},
  };
  for (const Case& c : cases) {
    Run(c.statement);
    // The rows are read before the texts, so this also shows that reaching the end of the rows
    // leaves the error text in place.
    const std::size_t rows = ReadAll().size();
    if (c.runs) {
      EXPECT_EQ(Error(), "") << c.statement;
      EXPECT_EQ(rows, 1u) << c.statement;
    } else {
      EXPECT_EQ(Error(), "more than one statement") << c.statement;
      EXPECT_NE(DriverError().find("after the first statement"), std::string::npos);
      EXPECT_EQ(rows, 0u) << c.statement;
    }
  }
  EXPECT_EQ(db.CountRows(), 1) << "no part of a refused text ran";
}

TEST_F(LedgerTest, EmptyStatementIsAFailedQuery) {
  MemoryDb db;
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);
  // SQLite itself reports success for a blank text and gives no statement to run, so this error
  // has to come from the ledger.
  Run("   ");
  EXPECT_EQ(Error(), "no statement");
  EXPECT_TRUE(ReadAll().empty());
}

TEST_F(LedgerTest, WithoutALedgerEveryQueryFails) {
  // No set_ledger call comes first: the fixture's reset leaves the host without a ledger.
  Run("SELECT 1");
  EXPECT_EQ(Error(), "no ledger");
  EXPECT_TRUE(ReadAll().empty());
}

// The literal of a value is SQLite's own "%Q" of its bytes, whatever they
// hold: quotes, Latin-1 bytes, nothing, a NUL byte (where %Q ends).
TEST_F(LedgerTest, QuoteWritesTheLiteralThatSqliteFormats) {
  MemoryDb db;
  pgksi::payroll::SqliteLedger ledger(db.get());
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL, which a plain C string would lose. The name is split
  // before "ez" because e is a hex digit.
  for (const std::string& value :
       {""s, "PR-1"s, "O'Brien"s, "''"s, "JOS\xc9 N\xfa\xf1" "ez"s, "a\0b'"s, "'\0"s}) {
    // The precision limits how many bytes are read, and a NUL ends the value sooner: "a\0b'" gives
    // 'a', while O'Brien gives 'O''Brien'. The text belongs to the caller and goes back through
    // sqlite3_free.
    char* expected = sqlite3_mprintf("%.*Q", static_cast<int>(value.size()), value.data());
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(ledger.Quote(value), expected) << value.size() << " bytes";
    sqlite3_free(expected);
  }
}

TEST_F(LedgerTest, FailingLedgerGivesItsTextsAndNoRows) {
  MemoryDb db;
  // This row matches the statement below, so it would show up if the failing ledger passed the
  // query on to the real one.
  db.AddRow("E-001", "PR-1", "2025-01-01", 10, 0, "A");
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger real(reader);
  FailingLedger ledger("Error text", "driver text", &real);
  host_.set_ledger(&ledger);

  Run(LedgerStatement("E-001", "PR-1"));
  EXPECT_EQ(Error(), "Error text");
  EXPECT_EQ(DriverError(), "driver text");
  EXPECT_TRUE(ReadAll().empty());
  EXPECT_EQ(ledger.Quote("it's"), "'it''s'");

  // Empty texts pass through as they are: the query then shows no error.
  FailingLedger silent("", "");
  host_.set_ledger(&silent);
  Run("SELECT 1");
  EXPECT_EQ(Error(), "");
  EXPECT_TRUE(ReadAll().empty());
}

}  // namespace
}  // namespace pgksi::standin::testing
