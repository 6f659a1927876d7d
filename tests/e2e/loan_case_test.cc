// The loan cases of a period read in batches: each loan's case is the one
// read for it alone, whatever loans came before it, good or bad, in the same
// batch or in earlier ones.
#include "input/loan_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "base/error.h"
#include "exchange/case_writer.h"
#include "input/read_ahead.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exec;
using testing::kFixtureLoans;

// Everything a loan's case holds, as one text.
std::string Shown(const LoanCase& loan) {
  std::string out = loan.n_prestamo + "|" + loan.empleado + "|" +
                    (loan.ledger_whole ? "whole" : "not whole") + "\n";
  for (const Problem& problem : loan.problems) out += problem.Message() + "\n";
  return out + CaseJson(loan.host);
}

// The period's loans as NextLoans gives them, `limit` a batch, from the
// first.
std::vector<LoanCase> ReadInBatches(LoanCaseReader& reader, const PeriodCase& period,
                                    std::size_t limit) {
  reader.RewindLoans();
  std::vector<LoanCase> loans;
  std::vector<LoanCase> batch;
  for (reader.NextLoans(period, true, limit, batch); !batch.empty();
       reader.NextLoans(period, true, limit, batch)) {
    EXPECT_LE(batch.size(), limit);
    loans.insert(loans.end(), batch.begin(), batch.end());
  }
  return loans;
}

class LoanCaseTest : public testing::EngineTest {};

TEST_F(LoanCaseTest, BatchedLoansAreTheLoansReadAlone) {
  const std::string path = NewFixture();
  // Loans that differ in what they hold: a bad MSP row, a concept missing
  // from CMP, a bad ledger row, and good loans between them.
  Exec(path,
       "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE MSP SET CONCEPTO = 'XYZ' WHERE N_PRESTAMO = 'PR-3';"
       "UPDATE LIB SET MARCA = 'CESANTÍAS 2' WHERE N_PRESTAMO = 'PR-4'");
  Database db = Database::Open(path, {.mode = OpenMode::kRead});
  Transaction transaction(db, Transaction::Kind::kRead);
  LoanCaseReader reader(db);
  const PeriodCase period = reader.ReadPeriod("P1");
  std::vector<std::string> alone;
  for (const std::string& loan : kFixtureLoans) alone.push_back(Shown(reader.ReadLoan(period, loan)));

  for (const std::size_t limit : {1, 2, 3, 5}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::vector<std::string> batched;
    for (const LoanCase& loan : ReadInBatches(reader, period, limit)) {
      batched.push_back(Shown(loan));
    }
    EXPECT_EQ(batched, alone);
  }
}

// The ledger rows of a batch are read by the range of its loan numbers in
// the order of LIB's index; each loan gets exactly the rows of its own
// statement, in its order. Rows that only look like a loan's, and rows of a
// loan of another payroll type between the batch's loans, go to no loan of
// the batch. Without the index (a file of an older schema, read as it is)
// the rows are read loan by loan, with the same cases.
TEST_F(LoanCaseTest, BatchedLedgerRowsAreEachLoansOwnRows) {
  const std::string path = NewFixture();
  Exec(path,
       "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) VALUES "
       // Another employee's row under PR-1's number, and rows without a key.
       "('E-2', 'PR-1', '2025-02-01', 111, 0, 'X'), (NULL, 'PR-2', '2025-02-01', 222, 0, 'X'),"
       "('E-2', NULL, '2025-02-01', 333, 0, 'X'),"
       // The same employee and number with trailing blanks: PR-1's, tied
       // on its date with an earlier row, after which it comes.
       "('E-1  ', 'PR-1 ', '2025-02-15', 300, 0, 'Z'),"
       // MM-1 is of MEN, and its number lies between AN-1 and PR-1.
       "('E-9', 'MM-1', '2025-02-01', 444, 0, 'X'),"
       // Added latest first, read by date; one undated, read first.
       "('E-3', 'PR-3', '2025-02-20', 50, 0, 'X'), ('E-3', 'PR-3', '2025-01-20', 60, 0, 'X'),"
       "('E-3', 'PR-3', NULL, 70, 0, 'X')");
  for (const bool index : {true, false}) {
    SCOPED_TRACE(index ? "with the index by loan number" : "without it");
    if (!index) Exec(path, "DROP INDEX LIB_PRESTAMO_EMPLEADO_FECHA");
    Database db = Database::Open(path, {.mode = OpenMode::kRead});
    Transaction transaction(db, Transaction::Kind::kRead);
    LoanCaseReader reader(db);
    const PeriodCase period = reader.ReadPeriod("P1");
    std::vector<std::string> alone;
    for (const std::string& loan : kFixtureLoans) {
      alone.push_back(Shown(reader.ReadLoan(period, loan)));
    }
    // Five loans a batch read their range, MM-1's among them; three read
    // loan by loan, as MM-1 is one loan in four of their range.
    for (const std::size_t limit : {5, 3}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      std::vector<std::string> batched;
      for (const LoanCase& loan : ReadInBatches(reader, period, limit)) {
        EXPECT_TRUE(loan.ledger_whole) << loan.n_prestamo;
        batched.push_back(Shown(loan));
      }
      EXPECT_EQ(batched, alone);
      // The loans' own rows, as their statements deliver them.
      ASSERT_EQ(batched.size(), kFixtureLoans.size());
      EXPECT_NE(batched[1].find("8000"), std::string::npos);
      const std::size_t tied = batched[1].find("2000");
      EXPECT_LT(tied, batched[1].find("300"));
      EXPECT_EQ(batched[1].find("111"), std::string::npos);
      EXPECT_LT(batched[3].find("70"), batched[3].find("60"));
      EXPECT_LT(batched[3].find("60"), batched[3].find("50"));
      for (const std::string& loan : batched) {
        for (const char* stray : {"222", "333", "444"}) {
          EXPECT_EQ(loan.find(stray), std::string::npos) << stray;
        }
      }
    }
  }
}

// The loans read ahead on a connection and thread of their own are the
// batches that the reader gives, in order, bad loans among them, range
// after range; they are read from what is committed while another connection
// holds the write lock and has changed a loan still to be read; the
// reading ends wherever its caller stops; a failure to read comes out of
// Next.
TEST_F(LoanCaseTest, LoansReadAheadAreTheReadersBatches) {
  const std::string path = NewFixture();
  Exec(path,
       "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE LIB SET MARCA = 'CESANTÍAS 2' WHERE N_PRESTAMO = 'PR-4';"
       "PRAGMA journal_mode = WAL");
  Database db = Database::Open(path);
  Transaction transaction(db, Transaction::Kind::kWrite);
  LoanCaseReader reader(db);
  const PeriodCase period = reader.ReadPeriod("P1");
  // Read ahead of the writes below, as a run reads ahead of its own.
  std::vector<std::string> committed;
  for (const LoanCase& loan : ReadInBatches(reader, period, 2)) committed.push_back(Shown(loan));
  db.Exec("UPDATE MSP SET CUOTA = 1 WHERE N_PRESTAMO = 'PR-4'");

  // The loans of each range, each range ending in an empty batch.
  auto read_ahead = [&](const std::vector<LoanRange>& ranges, std::size_t limit,
                        std::size_t readers) {
    ReadAhead ahead(path, period, ranges, limit, readers);
    std::vector<std::vector<std::string>> loans(ranges.size());
    std::vector<LoanCase> batch;
    for (std::vector<std::string>& range : loans) {
      for (ahead.Next(batch); !batch.empty(); ahead.Next(batch)) {
        EXPECT_LE(batch.size(), limit);
        for (const LoanCase& loan : batch) range.push_back(Shown(loan));
      }
    }
    ahead.Next(batch);
    EXPECT_TRUE(batch.empty()) << "a batch after the last range";
    return loans;
  };
  for (const std::size_t readers : {1, 2, 3}) {
    for (const std::size_t limit : {1, 2, 3, 100}) {
      SCOPED_TRACE(std::to_string(readers) + " readers, limit " + std::to_string(limit));
      EXPECT_EQ(read_ahead({LoanRange{}}, limit, readers),
                std::vector<std::vector<std::string>>{committed});
    }
  }
  // The first loan, the two after it, and those after the third.
  const std::vector<std::string> first(committed.begin(), committed.begin() + 1);
  const std::vector<std::string> middle(committed.begin() + 1, committed.begin() + 3);
  const std::vector<std::string> rest(committed.begin() + 3, committed.end());
  for (const std::size_t readers : {1, 2, 3}) {
    for (const std::size_t limit : {1, 2}) {
      SCOPED_TRACE("ranges, " + std::to_string(readers) + " readers, limit " +
                   std::to_string(limit));
      EXPECT_EQ(read_ahead({LoanRange{std::nullopt, kFixtureLoans[0], 1},
                            LoanRange{kFixtureLoans[0], kFixtureLoans[2], 2},
                            LoanRange{kFixtureLoans[2], std::nullopt, 2}},
                           limit, readers),
                (std::vector<std::vector<std::string>>{first, middle, rest}));
    }
  }

  {
    ReadAhead stopped(path, period, {LoanRange{}}, 1, 2);
    std::vector<LoanCase> batch;
    stopped.Next(batch);
    ASSERT_EQ(batch.size(), 1u);
  }  // goes away with batches read and waiting

  ReadAhead missing(PathOf("none.db"), period, {LoanRange{}}, 2, 2);
  std::vector<LoanCase> batch;
  try {
    missing.Next(batch);
    ADD_FAILURE() << "a missing file was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kMissing) << e.what();
  }
}

}  // namespace
}  // namespace pgksi::payroll
