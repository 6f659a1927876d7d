// input/loan_reading.h: what a LoanCaseReader (input/loan_reader.h) keeps
// from one read to the next, and the steps of a read, each in a file of its
// own:
//
//   input/loan_reading.cc   the prepared statements
//   input/loan_concepts.cc  a concept's CMP row and variables, read once
//   input/loan_balances.cc  a loan's SLD rows, alone or for a whole batch
//   input/loan_ledgers.cc   a loan's LIB rows, alone or for a whole batch
//   input/loan_build.cc     a loan's case built from its rows
//   input/loan_reader.cc    the reader's interface: periods, batches, ranges
//
// Private to those files.
#ifndef PGKSI_INPUT_LOAN_READING_H_
#define PGKSI_INPUT_LOAN_READING_H_

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/ledger_rows.h"
#include "input/loan_columns.h"
#include "input/loan_reader.h"
#include "store/database.h"
#include "store/ledger_batch.h"
#include "store/value.h"

namespace pgksi::payroll {
namespace loan_input {

// A concept of CMP as the loans that name it need it.
struct ConceptEntry {
  bool found = false;
  std::array<unsigned char, PGK_CMP_RECORD_SIZE> cmp{};
  std::string capital;            // CMP:Cpt_Capital, host text
  std::vector<Problem> problems;  // of the CMP row and of its capital concept's VCP rows
  std::vector<payroll::ConceptVariable> variables;
};

}  // namespace loan_input

// What a reader keeps from one read to the next: its prepared statements,
// the concepts it has read, and where it stands in the period's loans.
struct LoanCaseReader::Reading {
  // Prepares the statements on `db` (input/loan_reading.cc).
  explicit Reading(Database& db);

  // A batch of a payroll type's loans: the first, the next after a loan, and
  // the same within a range that ends; the key of the loan at an offset,
  // from the first or after a loan; one loan; their count.
  Statement cpr, tnm, vsv, loans_first_batch, loans_next_batch, loans_first_batch_in_range,
      loans_next_batch_in_range, loan_key_at, loan_key_at_after, loan_one, loan_count, cmp, vcp,
      sld, sld_range;
  // A loan's ledger rows: with the columns that the checks read, and with
  // every column, as the plug-in's statement reads them.
  Statement ledger_checked_columns, ledger_every_column;
  // The ledger rows of a batch of loans by one statement, in the backend's
  // way (store/ledger_batch.h).
  std::unique_ptr<LedgerBatch> ledger_batch;
  // Where ledger_every_column holds rowid and the columns of
  // `ledger_checked_columns`, in that statement's order; found at its first
  // use (a server describes the statement for it, which a run that reads
  // the ledger rows a batch at a time never needs).
  loan_input::LedgerColumns every_column_fields{};
  bool every_column_checked = false;
  // The same for the batch's statement, found at its first use; it serves
  // only when LIB has both codes (batch_usable).
  loan_input::LedgerColumns batch_columns{};
  bool batch_checked = false;
  bool batch_usable = false;
  std::map<std::string, loan_input::ConceptEntry> concepts;  // by MSP.CONCEPTO as stored
  // Every CMP row (its CODIGO as stored, then its columns) and every VCP
  // row (NOMBRE, VALOR, in NOMBRE's order), by code without trailing
  // blanks, as the columns compare: read at the first concept by two
  // statements, where one a concept was two round trips each to a server.
  // The concepts are few; a concept's rows are checked when a loan names it.
  struct CmpRow {
    std::string code;
    std::vector<Value> values;
  };
  std::optional<std::map<std::string, CmpRow, std::less<>>> cmp_rows;
  std::map<std::string, std::vector<std::pair<Value, Value>>, std::less<>> vcp_rows;
  std::optional<std::string> last_loan;          // NextLoans goes on after it
  std::optional<std::string> range_after;        // SetRange: the loans after this one
  std::optional<std::string> range_last;         // SetRange: up to this one
  bool started = false;
  bool done = false;

  // Reads the current row of `s` into `row`, reusing its buffers.
  static void ReadMsp(const Statement& s, loan_input::MspRow& row) {
    for (int i = 0; i < loan_input::kMspColumnCount; ++i) ReadValue(s, i, row.values[i]);
    const Value& key = row.values[loan_input::kNPrestamo];
    if (key.type == ValueType::kText) {
      row.key = key.text;
    } else {
      row.key.assign(s.Text(loan_input::kNPrestamo));
    }
    row.balances_read = false;
    row.balances.clear();
  }

  const loan_input::ConceptEntry& Concept(const Value& code);
  void ReadConcepts();
  void AddBalances(LoanCase& loan, const loan_input::MspRow& row);
  void ReadBalances(std::vector<loan_input::MspRow>& rows);
  void AddLedger(LoanCase& loan);
  void EndBatchLedgers(std::vector<LoanCase>& batch, const std::vector<std::size_t>& first_problem,
                       StepResult step);
  bool LedgerBatchUsable();
  void AddLedgerBatch(const PeriodCase& period, std::vector<LoanCase>& batch);
  void Build(const PeriodCase& period, const loan_input::MspRow& row, bool ledger, LoanCase& loan);

  // The batch's MSP rows, kept from batch to batch so that their buffers
  // are reused; the first `msp_rows_used` are the current batch's.
  std::vector<loan_input::MspRow> msp_rows;
  std::size_t msp_rows_used = 0;
  loan_input::LedgerScratch ledger_scratch;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_INPUT_LOAN_READING_H_
