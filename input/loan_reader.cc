#include "input/loan_reader.h"

#include <array>
#include <map>
#include <optional>
#include <utility>

#include "host/records.h"
#include "model/fields.h"
#include "store/schema.h"
#include "base/error.h"
#include "base/text.h"
#include "store/database.h"
#include "store/ledger_batch.h"
#include "store/value.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// The most characters a host text field holds: its width less the terminator.
int Chars(rec::Field field) { return static_cast<int>(field.width - 1); }

// The position of the field of `column` in `record`'s table.
constexpr int FieldIndex(const RecordFields& record, std::string_view column) {
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (std::string_view(record.fields[i].column) == column) return static_cast<int>(i);
  }
  return -1;
}

// The columns of MSP that a loan's case takes: its concept and payroll type,
// then the fields of the loan record in the order of their table.
enum MspColumn { kConcepto, kTipoNomina, kFirstField };
constexpr int kMspColumnCount = kFirstField + static_cast<int>(std::size(kMspFieldList));
constexpr int kNPrestamo = kFirstField + FieldIndex(kMspFields, "N_PRESTAMO");
constexpr int kEmpleado = kFirstField + FieldIndex(kMspFields, "EMPLEADO");
static_assert(kNPrestamo >= kFirstField && kEmpleado >= kFirstField);

std::string Sql(const char* head, const char* tail) {
  static const std::string columns = "CONCEPTO, TIPO_NOMINA, " + ColumnList(kMspFields);
  return std::string(head) + columns + tail;
}

// Whether each field of `record` may be NULL in its column, found once: the
// checks ask for every loan.
template <const RecordFields& record>
const std::vector<bool>& NullableFields() {
  static const std::vector<bool> nullable = [] {
    std::vector<bool> n;
    const Table& table = *FindTable(record.record);
    for (const RecordField& f : record.fields) {
      const Column* column = FindColumn(table, f.column);
      n.push_back(column != nullptr && !column->not_null);
    }
    return n;
  }();
  return nullable;
}

// Checks `value`, the column of field `f` of `record`, and writes it into
// `buffer`. A NULL date is no date where the column may be NULL.
template <const RecordFields& record>
void CheckInto(RowCheck& check, std::size_t f, const Value& value, unsigned char* buffer) {
  const RecordField& field = record.fields[f];
  switch (field.kind) {
    case ValueKind::kText:
      rec::WriteText(buffer, field.field,
                     check.Text(value, field.column, static_cast<int>(field.chars())));
      break;
    case ValueKind::kReal:
      rec::WriteReal(buffer, field.field, check.Real(value, field.column));
      break;
    case ValueKind::kLong:
      rec::WriteLong(buffer, field.field, check.Long(value, field.column));
      break;
    case ValueKind::kDate:
      rec::WritePackedDate(buffer, field.field,
                           check.Date(value, field.column, NullableFields<record>()[f]));
      break;
  }
}

// Gives the problems from `first` on the key `key`: rows are checked under
// an empty key, which is made only for a row that has problems.
void SetKeys(std::vector<Problem>& problems, std::size_t first, const std::string& key) {
  for (std::size_t i = first; i < problems.size(); ++i) problems[i].key = key;
}

// A loan's MSP row as read, before it is checked.
// The reads of a run's loans: they read none of the tables its stored rows
// go to, so the rows of the loans before wait while they run.
constexpr Statement::Sending kBeside = Statement::kBesideBatches;

struct MspRow {
  std::string key;  // N_PRESTAMO as text, for messages and the next batch
  std::array<Value, kMspColumnCount> values;
  // The loan's SLD rows (CONCEPTO, SALDO) in the order of CONCEPTO, when
  // they were read for the whole batch; otherwise Build reads them.
  bool balances_read = false;
  std::vector<std::pair<Value, Value>> balances;
};

// The order of texts under the RTRIM collation: bytes compared with
// trailing blanks removed.
int RtrimCompare(std::string_view a, std::string_view b) {
  a = TrimTrailingBlanks(a);
  b = TrimTrailingBlanks(b);
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A concept of CMP as the loans that name it need it.
struct ConceptEntry {
  bool found = false;
  std::array<unsigned char, PGK_CMP_RECORD_SIZE> cmp{};
  std::string capital;            // CMP:Cpt_Capital, host text
  std::vector<Problem> problems;  // of the CMP row and of its capital concept's VCP rows
  std::vector<payroll::ConceptVariable> variables;
};

// A text column that holds the same value row after row (a loan's ledger
// rows all name its employee and number): the last value checked without a
// problem and its host text, so that the same value is not checked again.
struct CheckedText {
  std::string stored;  // as read (UTF-8)
  std::string host;
  bool valid = false;
};

// RowCheck::Text of `value`, or the host text of `memo` when `value` is the
// text checked last (the check depends on nothing else).
// `problems` is where `check` puts them.
std::string MemoText(RowCheck& check, const std::vector<Problem>& problems, const Value& value,
                     const char* column, int width, CheckedText& memo) {
  if (value.type == ValueType::kText && memo.valid && value.text == memo.stored) return memo.host;
  const std::size_t before = problems.size();
  std::string host = check.Text(value, column, width);
  if (value.type == ValueType::kText && problems.size() == before) {
    memo.stored = value.text;
    memo.host = host;
    memo.valid = true;
  }
  return host;
}

// What AddLedgerRow keeps from row to row: the column values' buffers and
// the last employee code and loan number checked.
struct LedgerScratch {
  std::array<Value, 7> values;
  CheckedText empleado, n_prestamo;
};

// Checks the current row of `s`, whose columns rowid, EMPLEADO, N_PRESTAMO,
// FECHA, VALOR, APLICADO, MARCA are at `columns`, and adds it to the loan.
void AddLedgerRow(LoanCase& loan, const Statement& s, const std::array<int, 7>& columns,
                  LedgerScratch& scratch) {
  const std::size_t first = loan.problems.size();
  RowCheck check(loan.problems, "LIB", std::string());
  auto& v = scratch.values;
  for (int c = 1; c < 7; ++c) {
    if (columns[c] >= 0) {
      ReadValue(s, columns[c], v[c]);
    } else {
      v[c].type = ValueType::kNull;
      v[c].text.clear();
      v[c].real = 0;
      v[c].integer = 0;
    }
  }
  payroll::LedgerEntry& entry = loan.host.ledger.emplace_back();
  entry.empleado = MemoText(check, loan.problems, v[1], "EMPLEADO", 0, scratch.empleado);
  entry.n_prestamo = MemoText(check, loan.problems, v[2], "N_PRESTAMO", 0, scratch.n_prestamo);
  const Value& fecha = v[3];
  if (check.Date(fecha, "FECHA", /*nullable=*/true) != 0) entry.fecha = fecha.text;
  entry.valor = check.Real(v[4], "VALOR", /*nullable=*/true);
  entry.aplicado = check.Real(v[5], "APLICADO", /*nullable=*/true);
  entry.marca = check.Text(v[6], "MARCA", Chars(rec::lib::Marca), /*nullable=*/true);
  if (!check.ok()) {
    SetKeys(loan.problems, first,
            "row " + std::to_string(s.Int(columns[0])) + " of loan " + Quoted(loan.n_prestamo));
  }
}

}  // namespace

// Finds, among the columns 1 to `end` - 1 of `s` (those of LIB's `*`, which
// follow rowid), the columns that AddLedgerRow reads: rowid, EMPLEADO,
// N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA; -1 for one that LIB lacks.
void FindLedgerColumns(const Statement& s, int end, std::array<int, 7>& columns) {
  static constexpr const char* kLibColumns[] = {"EMPLEADO", "N_PRESTAMO", "FECHA",
                                                "VALOR",    "APLICADO",   "MARCA"};
  columns[0] = 0;
  for (int c = 0; c < 6; ++c) {
    columns[c + 1] = -1;
    for (int i = 1; i < end; ++i) {
      if (SameNameIgnoringCase(s.ColumnName(i), kLibColumns[c])) {
        columns[c + 1] = i;
        break;
      }
    }
  }
}

// What a reader keeps from one read to the next: its prepared statements,
// the concepts it has read, and where it stands in the period's loans.
struct LoanCaseReader::Reading {
  explicit Reading(Database& db)
      : cpr(db, "SELECT TIPO_NOMINA, F_INI, F_FIN, ESTADO FROM CPR WHERE CODIGO = ?1"),
        tnm(db, "SELECT " + ColumnList(kTnmFields) + " FROM TNM WHERE CODIGO = ?1"),
        vsv(db, "SELECT NOMBRE, VALOR FROM VSV ORDER BY NOMBRE"),
        loans_first_batch(
            db, Sql("SELECT ", " FROM MSP WHERE TIPO_NOMINA = ?1 ORDER BY N_PRESTAMO LIMIT ?2"),
            kBeside),
        loans_next_batch(db,
                         Sql("SELECT ",
                             " FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO > ?3 "
                             "ORDER BY N_PRESTAMO LIMIT ?2"),
                         kBeside),
        // A range that ends is read with its end in the index search, so
        // that the read past its last loan stops at once.
        loans_first_batch_in_range(db,
                                   Sql("SELECT ",
                                       " FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO <= ?4 "
                                       "ORDER BY N_PRESTAMO LIMIT ?2"),
                                   kBeside),
        loans_next_batch_in_range(db,
                                  Sql("SELECT ",
                                      " FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO > ?3 "
                                      "AND N_PRESTAMO <= ?4 ORDER BY N_PRESTAMO LIMIT ?2"),
                                  kBeside),
        loan_key_at(db,
                    "SELECT N_PRESTAMO FROM MSP WHERE TIPO_NOMINA = ?1 ORDER BY N_PRESTAMO "
                    "LIMIT 1 OFFSET ?2"),
        loan_key_at_after(db,
                          "SELECT N_PRESTAMO FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO > ?3 "
                          "ORDER BY N_PRESTAMO LIMIT 1 OFFSET ?2"),
        loan_one(db, Sql("SELECT ", " FROM MSP WHERE N_PRESTAMO = ?1")),
        loan_count(db, "SELECT count(*) FROM MSP WHERE TIPO_NOMINA = ?1"),
        cmp(db, "SELECT CODIGO, " + ColumnList(kCmpFields) + " FROM CMP", kBeside),
        vcp(db, "SELECT CONCEPTO, NOMBRE, VALOR FROM VCP ORDER BY CONCEPTO, NOMBRE", kBeside),
        sld(db, "SELECT CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO = ?1 ORDER BY CONCEPTO", kBeside),
        sld_range(db,
                  "SELECT CONCEPTO, SALDO, N_PRESTAMO FROM SLD WHERE N_PRESTAMO >= ?1 AND "
                  "N_PRESTAMO <= ?2 ORDER BY N_PRESTAMO, CONCEPTO", kBeside),
        ledger_checked_columns(
            db,
            "SELECT rowid, EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA FROM LIB "
            "WHERE EMPLEADO = ?1 AND N_PRESTAMO = ?2 ORDER BY FECHA NULLS FIRST, rowid",
            kBeside),
        ledger_every_column(db,
                            "SELECT rowid, * FROM LIB WHERE EMPLEADO = ?1 AND N_PRESTAMO = ?2 "
                            "ORDER BY FECHA NULLS FIRST, rowid",
                            kBeside),
        ledger_batch(db.OpenLedgerBatch()) {}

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
  // `ledger_checked_columns`, in that statement's order.
  std::array<int, 7> every_column_fields{};
  bool every_column_checked = false;  // found at its first use: a server describes it
  // The same for the batch's statement, found at its first use; it serves
  // only when LIB has both codes (batch_usable).
  std::array<int, 7> batch_columns{};
  bool batch_checked = false;
  bool batch_usable = false;
  std::map<std::string, ConceptEntry> concepts;  // by MSP.CONCEPTO as stored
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
  void ReadConcepts();
  std::optional<std::string> last_loan;          // NextLoans goes on after it
  std::optional<std::string> range_after;        // SetRange: the loans after this one
  std::optional<std::string> range_last;         // SetRange: up to this one
  bool started = false;
  bool done = false;

  // Reads the current row of `s` into `row`, reusing its buffers.
  static void ReadMsp(const Statement& s, MspRow& row) {
    for (int i = 0; i < kMspColumnCount; ++i) ReadValue(s, i, row.values[i]);
    const Value& key = row.values[kNPrestamo];
    if (key.type == ValueType::kText) {
      row.key = key.text;
    } else {
      row.key.assign(s.Text(kNPrestamo));
    }
    row.balances_read = false;
    row.balances.clear();
  }

  const ConceptEntry& Concept(const Value& code);
  void AddBalances(LoanCase& loan, const MspRow& row);
  void ReadBalances(std::vector<MspRow>& rows);
  void AddLedger(LoanCase& loan);
  void EndBatchLedgers(std::vector<LoanCase>& batch, const std::vector<std::size_t>& first_problem,
                       StepResult step);
  bool LedgerBatchUsable();
  void AddLedgerBatch(const PeriodCase& period, std::vector<LoanCase>& batch);
  void Build(const PeriodCase& period, const MspRow& row, bool ledger, LoanCase& loan);

  // The batch's MSP rows, kept from batch to batch so that their buffers
  // are reused; the first `msp_rows_used` are the current batch's.
  std::vector<MspRow> msp_rows;
  std::size_t msp_rows_used = 0;
  LedgerScratch ledger_scratch;
};

void LoanCaseReader::Reading::ReadConcepts() {
  cmp_rows.emplace();
  cmp.Reset();
  while (cmp.Step()) {
    CmpRow row{std::string(cmp.Text(0)), {}};
    row.values.reserve(std::size(kCmpFieldList));
    for (std::size_t f = 0; f < std::size(kCmpFieldList); ++f) {
      row.values.push_back(ReadValue(cmp, 1 + static_cast<int>(f)));
    }
    const std::string key(TrimTrailingBlanks(row.code));
    cmp_rows->emplace(key, std::move(row));
  }
  cmp.Reset();
  vcp.Reset();
  while (vcp.Step()) {
    vcp_rows[std::string(TrimTrailingBlanks(vcp.Text(0)))].emplace_back(ReadValue(vcp, 1),
                                                                        ReadValue(vcp, 2));
  }
  vcp.Reset();
}

const ConceptEntry& LoanCaseReader::Reading::Concept(const Value& code) {
  auto [it, fresh] = concepts.try_emplace(code.text);
  ConceptEntry& entry = it->second;
  if (!fresh) return entry;
  if (!cmp_rows) ReadConcepts();
  const auto row = cmp_rows->find(TrimTrailingBlanks(code.text));
  if (row == cmp_rows->end()) return entry;
  entry.found = true;
  const std::string key = Quoted(row->second.code);
  RowCheck check(entry.problems, "CMP", key);
  const Value& capital_db = row->second.values[FieldIndex(kCmpFields, "CPT_CAPITAL")];
  for (std::size_t f = 0; f < std::size(kCmpFieldList); ++f) {
    CheckInto<kCmpFields>(check, f, row->second.values[f], entry.cmp.data());
  }
  entry.capital = std::string(rec::ReadText(entry.cmp.data(), rec::cmp::Cpt_Capital));
  if (!check.ok()) return entry;

  // The per-concept variables, which the plug-in asks for by capital concept.
  const auto variables = vcp_rows.find(TrimTrailingBlanks(capital_db.text));
  if (variables == vcp_rows.end()) return entry;
  for (const auto& [name, value_db] : variables->second) {
    RowCheck variable(entry.problems, "VCP", Quoted(capital_db.text) + ", " + Quoted(name.text));
    std::string host_name = variable.Text(name, "NOMBRE", 0);
    std::string value = variable.Text(value_db, "VALOR", 0);
    entry.variables.push_back({entry.capital, std::move(host_name), std::move(value)});
  }
  return entry;
}

// The SLD rows of a batch of loans (in the order of N_PRESTAMO) in one
// range of the table's key, each given to its loan: one search of the
// index for the batch instead of one a loan. Rows of loans of other payroll
// types in the range are passed over.
void LoanCaseReader::Reading::ReadBalances(std::vector<MspRow>& rows) {
  const std::size_t n = msp_rows_used;
  if (n == 0) return;
  sld_range.Reset();
  sld_range.BindText(1, rows.front().key).BindText(2, rows[n - 1].key);
  std::size_t loan = 0;
  while (sld_range.Step()) {
    const std::string_view key = sld_range.Text(2);
    while (loan < n && RtrimCompare(rows[loan].key, key) < 0) ++loan;
    if (loan == n) break;
    if (RtrimCompare(rows[loan].key, key) != 0) continue;
    auto& balance = rows[loan].balances.emplace_back();
    ReadValue(sld_range, 0, balance.first);
    ReadValue(sld_range, 1, balance.second);
  }
  sld_range.Reset();
  for (std::size_t i = 0; i < n; ++i) rows[i].balances_read = true;
}

void LoanCaseReader::Reading::AddBalances(LoanCase& loan, const MspRow& row) {
  auto add = [&](const Value& code, const Value& saldo) {
    const std::size_t first = loan.problems.size();
    RowCheck check(loan.problems, "SLD", std::string());
    std::string host_code = check.Text(code, "CONCEPTO", 0);
    const double balance = check.Real(saldo, "SALDO");
    if (!check.ok()) {
      SetKeys(loan.problems, first, Quoted(loan.n_prestamo) + ", " + Quoted(code.text));
    }
    loan.host.balances.emplace_back(std::move(host_code), balance);
  };
  if (row.balances_read) {
    for (const auto& [code, saldo] : row.balances) add(code, saldo);
    return;
  }
  sld.Reset();
  sld.BindText(1, loan.n_prestamo);
  while (sld.Step()) add(ReadValue(sld, 0), ReadValue(sld, 1));
  sld.Reset();
}


void LoanCaseReader::Reading::AddLedger(LoanCase& loan) {
  // First with every column, as the plug-in's statement reads the rows. A
  // row that cannot be read whole (a failing computed column, say) is the
  // plug-in's statement's business: the rows are then read again with only
  // the columns that the checks need.
  const std::size_t first_problem = loan.problems.size();
  if (!every_column_checked) {
    every_column_checked = true;
    FindLedgerColumns(ledger_every_column, ledger_every_column.column_count(),
                      every_column_fields);
  }
  if (every_column_fields[1] >= 0 && every_column_fields[2] >= 0) {
    ledger_every_column.Reset();
    ledger_every_column.BindText(1, loan.empleado).BindText(2, loan.n_prestamo);
    StepResult step;
    while ((step = ledger_every_column.TryStep()) == StepResult::kRow) {
      AddLedgerRow(loan, ledger_every_column, every_column_fields, ledger_scratch);
    }
    ledger_every_column.Reset();
    if (step == StepResult::kDone) {
      loan.ledger_whole = true;
      return;
    }
    loan.host.ledger.clear();
    loan.problems.resize(first_problem);
  }
  static constexpr std::array<int, 7> kLibColumns = {0, 1, 2, 3, 4, 5, 6};
  ledger_checked_columns.Reset();
  ledger_checked_columns.BindText(1, loan.empleado).BindText(2, loan.n_prestamo);
  while (ledger_checked_columns.Step()) {
    AddLedgerRow(loan, ledger_checked_columns, kLibColumns, ledger_scratch);
  }
  ledger_checked_columns.Reset();
}

// After the batch's ledger rows were read by one statement that ended with
// `step`: the loans' ledgers are whole when it ran to its end; otherwise
// (a row that cannot be read whole) what it gave them is dropped, with the
// problems found from `first_problem` on, and each loan is read alone.
void LoanCaseReader::Reading::EndBatchLedgers(std::vector<LoanCase>& batch,
                                              const std::vector<std::size_t>& first_problem,
                                              StepResult step) {
  const std::size_t n = msp_rows_used;
  if (step == StepResult::kDone) {
    for (std::size_t i = 0; i < n; ++i) batch[i].ledger_whole = true;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    batch[i].host.ledger.clear();
    batch[i].problems.resize(first_problem[i]);
    AddLedger(batch[i]);
  }
}

bool LoanCaseReader::Reading::LedgerBatchUsable() {
  if (!batch_checked) {
    batch_checked = true;
    if (Statement* s = ledger_batch->statement()) {
      FindLedgerColumns(*s, s->column_count(), batch_columns);
      batch_usable = batch_columns[1] >= 0 && batch_columns[2] >= 0;
    }
  }
  return batch_usable;
}

// The ledger rows of the batch's loans, read by the batch's statement: each
// loan's rows come together, in the order of its own statement
// (`ledger_every_column`), for one statement a batch instead of one a loan.
// Rows that belong to no loan of the batch (another payroll type's loan,
// another employee, a NULL key) are passed over. When the statement fails
// (a row that cannot be read whole), the loans are read loan by loan as
// AddLedger reads them.
void LoanCaseReader::Reading::AddLedgerBatch(const PeriodCase& period,
                                             std::vector<LoanCase>& batch) {
  const std::size_t n = msp_rows_used;
  std::vector<std::size_t> first_problem(n);
  for (std::size_t i = 0; i < n; ++i) first_problem[i] = batch[i].problems.size();
  Statement& s =
      ledger_batch->Start(period.payroll_type, batch.front().n_prestamo, batch[n - 1].n_prestamo);
  const int empleado = batch_columns[1];
  const int n_prestamo = batch_columns[2];
  std::size_t loan = 0;
  StepResult step;
  while ((step = s.TryStep()) == StepResult::kRow) {
    if (s.ColumnType(n_prestamo) != ValueType::kText ||
        s.ColumnType(empleado) != ValueType::kText) {
      continue;
    }
    const std::string_view key = s.Text(n_prestamo);
    while (loan < n && RtrimCompare(batch[loan].n_prestamo, key) < 0) ++loan;
    if (loan == n) continue;
    LoanCase& owner = batch[loan];
    if (RtrimCompare(owner.n_prestamo, key) != 0 ||
        RtrimCompare(owner.empleado, s.Text(empleado)) != 0) {
      continue;
    }
    AddLedgerRow(owner, s, batch_columns, ledger_scratch);
  }
  s.Reset();
  EndBatchLedgers(batch, first_problem, step);
}

void LoanCaseReader::Reading::Build(const PeriodCase& period, const MspRow& row, bool ledger,
                                    LoanCase& loan) {
  // `loan` starts afresh, keeping the buffers of what it held before.
  {
    std::vector<Problem> problems = std::move(loan.problems);
    std::vector<std::pair<std::string, double>> balances = std::move(loan.host.balances);
    std::vector<std::pair<std::string, std::string>> system_variables =
        std::move(loan.host.system_variables);
    std::vector<ConceptVariable> concept_variables = std::move(loan.host.concept_variables);
    std::vector<payroll::LedgerEntry> ledger_rows = std::move(loan.host.ledger);
    std::string n_prestamo = std::move(loan.n_prestamo);
    std::string empleado = std::move(loan.empleado);
    loan = LoanCase{};
    problems.clear();
    balances.clear();
    ledger_rows.clear();
    n_prestamo.clear();
    empleado.clear();
    loan.problems = std::move(problems);
    loan.host.balances = std::move(balances);
    loan.host.system_variables = std::move(system_variables);
    loan.host.concept_variables = std::move(concept_variables);
    loan.host.ledger = std::move(ledger_rows);
    loan.n_prestamo = std::move(n_prestamo);
    loan.empleado = std::move(empleado);
  }
  loan.n_prestamo = row.key;
  const auto& v = row.values;
  if (v[kEmpleado].type == ValueType::kText) loan.empleado = v[kEmpleado].text;

  RowCheck check(loan.problems, "MSP", std::string());
  for (std::size_t f = 0; f < std::size(kMspFieldList); ++f) {
    CheckInto<kMspFields>(check, f, v[kFirstField + f], loan.host.msp.data());
  }

  const ConceptEntry& concept_entry = Concept(v[kConcepto]);
  if (!concept_entry.found) {
    check.Add("CONCEPTO", Quoted(v[kConcepto].text) + " is not a concept of CMP");
  }
  // The MSP row's own problems, under its key, made only when there are any.
  if (!check.ok()) SetKeys(loan.problems, 0, Quoted(row.key));
  if (concept_entry.found) {
    loan.host.cmp = concept_entry.cmp;
    loan.problems.insert(loan.problems.end(), concept_entry.problems.begin(),
                         concept_entry.problems.end());
    loan.host.concept_variables = concept_entry.variables;
  } else {
    loan.host.concept_variables.clear();
  }

  loan.host.cpr = period.cpr;
  loan.host.tnm = period.tnm;
  loan.host.system_variables = period.system_variables;
  AddBalances(loan, row);
  if (ledger) AddLedger(loan);
}

LoanCaseReader::LoanCaseReader(Database& db) : reading_(std::make_unique<Reading>(db)) {}
LoanCaseReader::~LoanCaseReader() = default;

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

void LoanCaseReader::NextLoans(const PeriodCase& period, bool ledger, std::size_t limit,
                               std::vector<LoanCase>& batch) {
  Reading& s = *reading_;
  if (s.done) {
    batch.clear();
    return;
  }
  Statement& query =
      s.range_last ? (s.started ? s.loans_next_batch_in_range : s.loans_first_batch_in_range)
                   : (s.started ? s.loans_next_batch : s.loans_first_batch);
  query.Reset();
  query.BindText(1, period.payroll_type).BindInt(2, static_cast<std::int64_t>(limit));
  if (s.started) query.BindText(3, *s.last_loan);
  if (s.range_last) query.BindText(4, *s.range_last);
  // The whole batch is read before any loan is built, so that no statement
  // on MSP is running while the caller writes the loans back.
  std::vector<MspRow>& rows = s.msp_rows;
  s.msp_rows_used = 0;
  while (query.Step()) {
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
  s.ReadBalances(rows);
  // The loans of the last batch are built over, so that their buffers are
  // reused.
  batch.resize(n);
  // The ledger rows of the whole batch at once where the backend reads them
  // better so (store/ledger_batch.h), or loan by loan as each loan is built.
  const bool together = ledger && s.LedgerBatchUsable() &&
                        s.ledger_batch->Worthwhile(rows.front().key, rows[n - 1].key,
                                                   static_cast<std::int64_t>(n));
  for (std::size_t i = 0; i < n; ++i) s.Build(period, rows[i], ledger && !together, batch[i]);
  if (together) s.AddLedgerBatch(period, batch);
}

void LoanCaseReader::RewindLoans() {
  reading_->started = reading_->range_after.has_value();
  reading_->done = false;
  reading_->last_loan = reading_->range_after;
}

void LoanCaseReader::SetRange(std::optional<std::string> after, std::optional<std::string> last) {
  reading_->range_after = std::move(after);
  reading_->range_last = std::move(last);
  RewindLoans();
}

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
    if (!last) break;
    lasts.push_back(last);
    after = last;
    start = end;
  }
  return lasts;
}

LoanCase LoanCaseReader::ReadLoan(const PeriodCase& period, std::string_view n_prestamo) {
  Reading& s = *reading_;
  s.loan_one.Reset();
  s.loan_one.BindText(1, n_prestamo);
  if (!s.loan_one.Step()) {
    throw Error(ErrorKind::kBadInput, "no loan " + Quoted(n_prestamo) + " in MSP");
  }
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
