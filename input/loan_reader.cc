/*
 * Reads a payroll period and then its loans, in batches that follow the order of N_PRESTAMO.
 * ReadPeriod comes first, since the other reads take their payroll type from its result. The
 * position among the loans is kept in the shared Reading: NextLoans moves it forward, SetRange and
 * RewindLoans put it back to the start of the range, and the remaining methods leave it alone.
 */
#include "input/loan_reader.h"

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "input/checked_fields.h"
#include "input/loan_reading.h"

namespace pgksi::payroll {

using loan_input::CheckInto;
using loan_input::kTipoNomina;
using loan_input::MspRow;
namespace rec = pgksi::records;

LoanCaseReader::LoanCaseReader(Database& db) : reading_(std::make_unique<Reading>(db)) {}
// Defined here, where Reading is a complete type, as destroying it through the unique_ptr
// requires.
LoanCaseReader::~LoanCaseReader() = default;

// A code that CPR lacks throws. A value that fails its check, or a payroll type that TNM lacks,
// goes to period.problems instead and the period is still returned, so a caller has to look there
// before relying on the records.
PeriodCase LoanCaseReader::ReadPeriod(std::string_view code) {
  Reading& s = *reading_;
  PeriodCase period;
  period.code = std::string(code);
  const std::string key = Quoted(code);
  s.cpr.Reset();
  s.cpr.BindText(1, code);
  if (!s.cpr.Step()) {
    throw Error(ErrorKind::kBadInput, "no period " + key + " in CPR");
  }
  RowCheck check(period.problems, "CPR", key);
  const Value type = ReadValue(s.cpr, 0);
  period.payroll_type = type.text;
  const Value f_ini = ReadValue(s.cpr, 1);
  const Value f_fin = ReadValue(s.cpr, 2);
  rec::WritePackedDate(period.cpr.data(), rec::cpr::F_Ini, check.Date(f_ini, "F_INI", false));
  rec::WritePackedDate(period.cpr.data(), rec::cpr::F_Fin, check.Date(f_fin, "F_FIN", false));
  // The texts are kept as read, even when the check above found fault with them.
  period.f_ini = f_ini.text;
  period.f_fin = f_fin.text;
  period.posted = IsPostedState(s.cpr.Text(3));
  s.cpr.Reset();

  s.tnm.Reset();
  s.tnm.BindText(1, type.text);
  if (!s.tnm.Step()) {
    check.Add("TIPO_NOMINA", Quoted(type.text) + " is not a payroll type of TNM");
  } else {
    RowCheck tnm(period.problems, "TNM", Quoted(type.text));
    for (std::size_t f = 0; f < std::size(kTnmFieldList); ++f) {
      CheckInto<kTnmFields>(tnm, f, ReadValue(s.tnm, static_cast<int>(f)), period.tnm.data());
    }
  }
  s.tnm.Reset();

  s.vsv.Reset();
  while (s.vsv.Step()) {
    const Value name = ReadValue(s.vsv, 0);
    RowCheck variable(period.problems, "VSV", Quoted(name.text));
    std::string host_name = variable.Text(name, "NOMBRE", 0);
    std::string value = variable.Text(ReadValue(s.vsv, 1), "VALOR", 0);
    period.system_variables.emplace_back(std::move(host_name), std::move(value));
  }
  s.vsv.Reset();
  return period;
}

// Each call resumes after the key of the last loan given, not at a row count. An empty batch means
// the end. With a limit of 100, 250 loans come as 100, 100 and 50, and the short batch marks the
// end; 200 loans take a third call, which reads no row and gives an empty batch.
void LoanCaseReader::NextLoans(const PeriodCase& period, bool ledger, std::size_t limit,
                               std::vector<LoanCase>& batch) {
  Reading& s = *reading_;
  if (s.done) {
    batch.clear();
    return;
  }
  // Four statements cover the cases: with or without a loan to start after, and with or without a
  // last loan.
  Statement& query =
      s.range_last ? (s.started ? s.loans_next_batch_in_range : s.loans_first_batch_in_range)
                   : (s.started ? s.loans_next_batch : s.loans_first_batch);
  query.Reset();
  // Parameters keep their numbers in all four statements: 3 is the loan to start after and 4 the
  // range's last, each bound only where the chosen statement has it.
  query.BindText(1, period.payroll_type).BindInt(2, static_cast<std::int64_t>(limit));
  if (s.started) query.BindText(3, *s.last_loan);
  if (s.range_last) query.BindText(4, *s.range_last);
  // The whole batch is read before any loan is built, so that no statement
  // on MSP is running while the caller writes the loans back.
  std::vector<MspRow>& rows = s.msp_rows;
  s.msp_rows_used = 0;
  while (query.Step()) {
    // The vector only grows, to reuse its buffers. Rows at msp_rows_used and beyond are left from
    // a larger batch and must not be read.
    if (s.msp_rows_used == rows.size()) rows.emplace_back();
    Reading::ReadMsp(query, rows[s.msp_rows_used++]);
  }
  query.Reset();
  s.started = true;
  const std::size_t n = s.msp_rows_used;
  if (n == 0) {
    batch.clear();
    s.done = true;
    return;
  }
  // Fewer than asked for: these are the last, and the next call need not
  // ask (a read fewer, a round trip to a server).
  if (n < limit) s.done = true;
  s.last_loan = rows[n - 1].key;
  // Has to come before Build, which takes the balances from the rows when they were read here and
  // otherwise queries them for each loan.
  s.ReadBalances(rows);
  // The loans of the last batch are built over, so that their buffers are
  // reused.
  batch.resize(n);
  // The ledger rows of the whole batch at once where the backend reads them
  // better so (store/ledger_batch.h), or loan by loan as each loan is built.
  const bool together = ledger && s.LedgerBatchUsable() &&
                        s.ledger_batch->Worthwhile(rows.front().key, rows[n - 1].key,
                                                   static_cast<std::int64_t>(n));
  // When the ledgers are read together, Build leaves them out, or they would be added twice.
  // AddLedgerBatch then matches rows by the number and employee that Build has set, so it has to
  // follow the loop.
  for (std::size_t i = 0; i < n; ++i) s.Build(period, rows[i], ledger && !together, batch[i]);
  if (together) s.AddLedgerBatch(period, batch);
}

void LoanCaseReader::RewindLoans() {
  // A range with a lower bound begins as if a batch had just ended at that bound: the first read
  // then uses the statement that starts after a loan.
  reading_->started = reading_->range_after.has_value();
  reading_->done = false;
  reading_->last_loan = reading_->range_after;
}

// The loan `after` is itself outside the range; an empty optional leaves that side open. Any
// position reached so far is dropped.
void LoanCaseReader::SetRange(std::optional<std::string> after, std::optional<std::string> last) {
  reading_->range_after = std::move(after);
  reading_->range_last = std::move(last);
  RewindLoans();
}

// The key of the loan that follows `skip` others after `after`, or after the start when none is
// given: a skip of 0 gives the very next one. Empty when there are not that many loans.
std::optional<std::string> LoanCaseReader::LoanAfter(const PeriodCase& period,
                                                     const std::optional<std::string>& after,
                                                     std::int64_t skip) {
  Reading& s = *reading_;
  Statement& query = after ? s.loan_key_at_after : s.loan_key_at;
  query.Reset();
  query.BindText(1, period.payroll_type).BindInt(2, skip);
  if (after) query.BindText(3, *after);
  std::optional<std::string> key;
  if (query.Step()) key = std::string(query.Text(0));
  query.Reset();
  return key;
}

// Gives the last loan of every range but the final one, which stays open. For 10 loans in 3 parts
// the ends are 3 and 6, each found with a skip of 2, so the ranges hold 3, 3 and 4 loans. `total`
// must be at least `parts`, or a skip becomes negative.
std::vector<std::optional<std::string>> LoanCaseReader::SplitLoans(
    const PeriodCase& period, std::optional<std::string> after, std::int64_t total,
    std::int64_t parts) {
  // Range p ends at the loan at total * (p + 1) / parts - 1.
  std::vector<std::optional<std::string>> lasts;
  std::int64_t start = 0;
  for (std::int64_t p = 0; p + 1 < parts; ++p) {
    const std::int64_t end = total * (p + 1) / parts;
    // From the loan after `after` (the loan at `start`), end - 1 - start more.
    std::optional<std::string> last = LoanAfter(period, after, end - 1 - start);
    // There are fewer loans than `total` said: the bounds found so far stand, and there are fewer
    // ranges.
    if (!last) break;
    lasts.push_back(last);
    // Each search starts at the bound before it, so `start` has to move along to keep the skip
    // relative to it.
    after = last;
    start = end;
  }
  return lasts;
}

// Reads one loan with its ledger, without moving the position of NextLoans. A loan that is missing
// or of another payroll type throws; types are compared without trailing blanks.
LoanCase LoanCaseReader::ReadLoan(const PeriodCase& period, std::string_view n_prestamo) {
  Reading& s = *reading_;
  s.loan_one.Reset();
  s.loan_one.BindText(1, n_prestamo);
  if (!s.loan_one.Step()) {
    throw Error(ErrorKind::kBadInput, "no loan " + Quoted(n_prestamo) + " in MSP");
  }
  // A fresh row has no balances read for it, so Build queries them for this loan.
  MspRow row;
  Reading::ReadMsp(s.loan_one, row);
  s.loan_one.Reset();
  const std::string& type = row.values[kTipoNomina].text;
  if (TrimTrailingBlanks(type) != TrimTrailingBlanks(period.payroll_type)) {
    throw Error(ErrorKind::kBadInput, "loan " + Quoted(row.key) + " is of payroll type " +
                                          Quoted(type) + ", and period " + Quoted(period.code) +
                                          " of payroll type " + Quoted(period.payroll_type) +
                                          ": a run of the period does not calculate it");
  }
  LoanCase loan;
  s.Build(period, row, /*ledger=*/true, loan);
  return loan;
}

// Counts all loans of the payroll type, whatever range SetRange has set.
std::int64_t LoanCaseReader::CountLoans(const PeriodCase& period) {
  Reading& s = *reading_;
  s.loan_count.Reset();
  s.loan_count.BindText(1, period.payroll_type);
  s.loan_count.Step();
  const std::int64_t n = s.loan_count.Int(0);
  s.loan_count.Reset();
  return n;
}

}  // namespace pgksi::payroll
