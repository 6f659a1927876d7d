/*
 * Turns the stored rows of a payroll period and its loans into the record buffers and answer lists
 * that one plug-in call needs. ReadPeriod comes first, and its result is passed to NextLoans,
 * ReadLoan or CountLoans. Build then joins each MSP row with its concept, balances, ledger rows
 * and the period's own data. A missing period or loan throws, while a bad value is noted in the
 * `problems` of the case and reading goes on. The reader keeps its prepared statements, a cache of
 * concepts and its place among the loans between calls.
 */
#include "payroll/loan_case.h"

#include <sqlite3.h>

#include <array>
#include <map>
#include <optional>
#include <utility>

#include "host/records.h"
#include "payroll/error.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// The most characters a host text field holds: its width less the terminator.
int Chars(rec::Field field) { return static_cast<int>(field.width - 1); }

// The columns of MSP that a loan's case takes, in the order of kMspColumns.
constexpr const char* kMspColumns =
    "N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, AMORTIZACION, TP_CUOTA, TASA, "
    "PER_I, F_ULT_DSCTO, F_ULT_INT, CUOTA, TASA_SEG, BASE_INT";
// Each value is both the column index in kMspColumns and the index into MspRow::values, so a
// column added, removed or moved there must change here at the same place.
enum MspColumn {
  kNPrestamo,
  kEmpleado,
  kConcepto,
  kTipoNomina,
  kFInicio,
  kValor,
  kAmortizacion,
  kTpCuota,
  kTasa,
  kPerI,
  kFUltDscto,
  kFUltInt,
  kCuota,
  kTasaSeg,
  kBaseInt,
  kMspColumnCount
};

// Gives the three MSP queries one and the same column list, so that MspColumn fits the rows of
// each.
std::string Sql(const char* head, const char* tail) {
  return std::string(head) + kMspColumns + tail;
}

// Texts in the database compare with trailing blanks ignored.
std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// A loan's MSP row as read, before it is checked.
struct MspRow {
  std::string key;  // N_PRESTAMO as text, for messages and the next batch
  // Indexed by MspColumn.
  std::array<DbValue, kMspColumnCount> values;
};

// A concept of CMP as the loans that name it need it.
struct ConceptEntry {
  // Stays false for a code that CMP lacks. That entry is cached too, so many loans with the same
  // wrong code cost one query.
  bool found = false;
  std::array<unsigned char, PGK_CMP_RECORD_SIZE> cmp{};
  std::string capital;            // CMP:Cpt_Capital, host text
  std::vector<Problem> problems;  // of the CMP row and of its capital concept's VCP rows
  std::vector<eval::ConceptVariable> variables;
};

}  // namespace

// Holds what lasts between calls. The statements are prepared once and run again for each loan, so
// each use resets its statement before binding.
struct LoanCaseReader::State {
  explicit State(Database& db)
      : cpr(db, "SELECT TIPO_NOMINA, F_INI, F_FIN, ESTADO FROM CPR WHERE CODIGO = ?1"),
        tnm(db, "SELECT DIAS, FAC_SEG, DIV_SEG FROM TNM WHERE CODIGO = ?1"),
        vsv(db, "SELECT NOMBRE, VALOR FROM VSV ORDER BY NOMBRE"),
        msp_first(db,
                  Sql("SELECT ", " FROM MSP WHERE TIPO_NOMINA = ?1 ORDER BY N_PRESTAMO LIMIT ?2")),
        msp_next(db, Sql("SELECT ",
                         " FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO > ?3 "
                         "ORDER BY N_PRESTAMO LIMIT ?2")),
        msp_one(db, Sql("SELECT ", " FROM MSP WHERE N_PRESTAMO = ?1")),
        msp_count(db, "SELECT count(*) FROM MSP WHERE TIPO_NOMINA = ?1"),
        cmp(db,
            "SELECT CODIGO, CPT_CAPITAL, CPT_INTERES, EXCLUIDO, CPT_SEGURO, TOPE_SEG FROM CMP "
            "WHERE CODIGO = ?1"),
        vcp(db, "SELECT NOMBRE, VALOR FROM VCP WHERE CONCEPTO = ?1 ORDER BY NOMBRE"),
        sld(db, "SELECT CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO = ?1 ORDER BY CONCEPTO"),
        lib(db,
            "SELECT rowid, EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA FROM LIB "
            "WHERE EMPLEADO = ?1 AND N_PRESTAMO = ?2 ORDER BY FECHA, rowid") {}

  Statement cpr, tnm, vsv, msp_first, msp_next, msp_one, msp_count, cmp, vcp, sld, lib;
  // Nothing here empties this cache: a change to CMP or VCP after a concept's first use is not
  // seen by the same reader.
  std::map<std::string, ConceptEntry> concepts;  // by MSP.CONCEPTO as stored
  std::optional<std::string> last_loan;          // NextLoans goes on after it
  // Once true, last_loan holds a key until the next rewind or the end of the loans, and NextLoans
  // uses msp_next instead of msp_first.
  bool started = false;
  bool done = false;

  // The row is used after its statement has moved on or been reset, so it must not keep anything
  // that points into the statement.
  static MspRow ReadMsp(const Statement& s) {
    MspRow row;
    row.key = std::string(s.Text(kNPrestamo));
    for (int i = 0; i < kMspColumnCount; ++i) row.values[i] = ReadValue(s, i);
    return row;
  }

  const ConceptEntry& Concept(const DbValue& code);
  void AddBalances(LoanCase& loan);
  void AddLedger(LoanCase& loan);
  LoanCase Build(const PeriodCase& period, const MspRow& row, bool ledger);
};

// Reads a concept on its first use and answers later calls from the cache. The reference stays
// valid while other concepts are added, because a std::map does not move its entries.
const ConceptEntry& LoanCaseReader::State::Concept(const DbValue& code) {
  auto [it, fresh] = concepts.try_emplace(code.text);
  ConceptEntry& entry = it->second;
  if (!fresh) return entry;
  cmp.Reset();
  cmp.BindText(1, code.text);
  if (!cmp.Step()) return entry;
  entry.found = true;
  const std::string key = Quoted(cmp.Text(0));
  RowCheck check(entry.problems, "CMP", key);
  // Kept beside the host text because VCP is searched by the text as the database stores it, while
  // the plug-in is answered by the host text.
  const DbValue capital_db = ReadValue(cmp, 1);
  entry.capital = check.Text(capital_db, "CPT_CAPITAL", Chars(rec::cmp::Cpt_Capital));
  rec::WriteText(entry.cmp.data(), rec::cmp::Cpt_Capital, entry.capital);
  rec::WriteText(entry.cmp.data(), rec::cmp::Cpt_Interes,
                 check.Text(ReadValue(cmp, 2), "CPT_INTERES", Chars(rec::cmp::Cpt_Interes)));
  rec::WriteReal(entry.cmp.data(), rec::cmp::Excluido, check.Real(ReadValue(cmp, 3), "EXCLUIDO"));
  rec::WriteText(entry.cmp.data(), rec::cmp::Cpt_Seguro,
                 check.Text(ReadValue(cmp, 4), "CPT_SEGURO", Chars(rec::cmp::Cpt_Seguro)));
  rec::WriteReal(entry.cmp.data(), rec::cmp::Tope_Seg, check.Real(ReadValue(cmp, 5), "TOPE_SEG"));
  cmp.Reset();
  // With a faulty CMP row the capital concept may be unusable, so its variables are not read. The
  // problems already noted go to every loan of the concept.
  if (!check.ok()) return entry;

  // The per-concept variables, which the plug-in asks for by capital concept.
  vcp.Reset();
  vcp.BindText(1, capital_db.text);
  while (vcp.Step()) {
    const DbValue name = ReadValue(vcp, 0);
    RowCheck variable(entry.problems, "VCP", Quoted(capital_db.text) + ", " + Quoted(name.text));
    std::string host_name = variable.Text(name, "NOMBRE", 0);
    std::string value = variable.Text(ReadValue(vcp, 1), "VALOR", 0);
    entry.variables.push_back({entry.capital, std::move(host_name), std::move(value)});
  }
  vcp.Reset();
  return entry;
}

// Needs loan.n_prestamo to be set. A row with a bad value is still added, so the balances may be
// used only when the loan has no problems.
void LoanCaseReader::State::AddBalances(LoanCase& loan) {
  sld.Reset();
  sld.BindText(1, loan.n_prestamo);
  while (sld.Step()) {
    const DbValue code = ReadValue(sld, 0);
    RowCheck check(loan.problems, "SLD", Quoted(loan.n_prestamo) + ", " + Quoted(code.text));
    std::string host_code = check.Text(code, "CONCEPTO", 0);
    const double balance = check.Real(ReadValue(sld, 1), "SALDO");
    loan.host.balances.emplace_back(std::move(host_code), balance);
  }
  sld.Reset();
}

// Finds the rows by both employee and loan number, so Build must have set both. Rows of the same
// date come in rowid order, which keeps the sequence the same from run to run.
void LoanCaseReader::State::AddLedger(LoanCase& loan) {
  lib.Reset();
  lib.BindText(1, loan.empleado).BindText(2, loan.n_prestamo);
  while (lib.Step()) {
    // A loan can have several ledger rows, so the message names the row by its rowid.
    RowCheck check(loan.problems, "LIB",
                   "row " + std::to_string(lib.Int(0)) + " of loan " + Quoted(loan.n_prestamo));
    eval::LedgerEntry entry;
    entry.empleado = check.Text(ReadValue(lib, 1), "EMPLEADO", 0);
    entry.n_prestamo = check.Text(ReadValue(lib, 2), "N_PRESTAMO", 0);
    const DbValue fecha = ReadValue(lib, 3);
    // When the check gives 0, the entry is left without a date, which is how the host represents
    // SQL NULL.
    if (check.Date(fecha, "FECHA", /*nullable=*/true) != 0) entry.fecha = fecha.text;
    entry.valor = check.Real(ReadValue(lib, 4), "VALOR", /*nullable=*/true);
    entry.aplicado = check.Real(ReadValue(lib, 5), "APLICADO", /*nullable=*/true);
    entry.marca = check.Text(ReadValue(lib, 6), "MARCA", Chars(rec::lib::Marca), /*nullable=*/true);
    loan.host.ledger.push_back(std::move(entry));
  }
  lib.Reset();
}

// Checks every field even after one has failed, so that a single pass reports all faults of the
// loan. The period's own problems are not copied in; the caller has to look at those in
// PeriodCase.
LoanCase LoanCaseReader::State::Build(const PeriodCase& period, const MspRow& row, bool ledger) {
  LoanCase loan;
  loan.n_prestamo = row.key;
  const auto& v = row.values;
  // A value of another type leaves the employee code empty for the ledger search; the check of
  // EMPLEADO below sees the value itself.
  if (v[kEmpleado].type == SQLITE_TEXT) loan.empleado = v[kEmpleado].text;

  RowCheck check(loan.problems, "MSP", Quoted(row.key));
  unsigned char* msp = loan.host.msp.data();
  rec::WriteText(msp, rec::msp::Empleado,
                 check.Text(v[kEmpleado], "EMPLEADO", Chars(rec::msp::Empleado)));
  rec::WriteText(msp, rec::msp::N_Prestamo,
                 check.Text(v[kNPrestamo], "N_PRESTAMO", Chars(rec::msp::N_Prestamo)));
  // The three dates of MSP may be NULL, unlike the two dates of CPR in ReadPeriod.
  rec::WritePackedDate(msp, rec::msp::F_Inicio, check.Date(v[kFInicio], "F_INICIO", true));
  rec::WriteReal(msp, rec::msp::Valor, check.Real(v[kValor], "VALOR"));
  rec::WriteLong(msp, rec::msp::Amortizacion, check.Long(v[kAmortizacion], "AMORTIZACION"));
  rec::WriteText(msp, rec::msp::Tp_Cuota,
                 check.Text(v[kTpCuota], "TP_CUOTA", Chars(rec::msp::Tp_Cuota)));
  rec::WriteReal(msp, rec::msp::Tasa, check.Real(v[kTasa], "TASA"));
  rec::WriteLong(msp, rec::msp::Per_I, check.Long(v[kPerI], "PER_I"));
  rec::WritePackedDate(msp, rec::msp::F_Ult_Dscto, check.Date(v[kFUltDscto], "F_ULT_DSCTO", true));
  rec::WritePackedDate(msp, rec::msp::F_Ult_Int, check.Date(v[kFUltInt], "F_ULT_INT", true));
  rec::WriteReal(msp, rec::msp::Cuota, check.Real(v[kCuota], "CUOTA"));
  rec::WriteReal(msp, rec::msp::Tasa_Seg, check.Real(v[kTasaSeg], "TASA_SEG"));
  rec::WriteText(msp, rec::msp::Base_Int,
                 check.Text(v[kBaseInt], "BASE_INT", Chars(rec::msp::Base_Int)));

  const ConceptEntry& concept_entry = Concept(v[kConcepto]);
  if (!concept_entry.found) {
    check.Add("CONCEPTO", Quoted(v[kConcepto].text) + " is not a concept of CMP");
  } else {
    // The cached entry is shared by all loans of the concept, so each loan takes its own copy of
    // the buffer, problems and variables.
    loan.host.cmp = concept_entry.cmp;
    loan.problems.insert(loan.problems.end(), concept_entry.problems.begin(),
                         concept_entry.problems.end());
    loan.host.concept_variables = concept_entry.variables;
  }

  loan.host.cpr = period.cpr;
  loan.host.tnm = period.tnm;
  loan.host.system_variables = period.system_variables;
  AddBalances(loan);
  // Without `ledger` the list stays empty, which looks the same as a loan that has no rows in LIB.
  if (ledger) AddLedger(loan);
  return loan;
}

LoanCaseReader::LoanCaseReader(Database& db) : state_(std::make_unique<State>(db)) {}
// Defined here because unique_ptr can delete State only where the type is complete.
LoanCaseReader::~LoanCaseReader() = default;

// Throws only for a missing CPR row; a bad date, an unknown payroll type or a bad variable becomes
// a problem of the period.
PeriodCase LoanCaseReader::ReadPeriod(std::string_view code) {
  State& s = *state_;
  PeriodCase period;
  period.code = std::string(code);
  const std::string key = Quoted(code);
  s.cpr.Reset();
  s.cpr.BindText(1, code);
  if (!s.cpr.Step()) {
    throw Error(ErrorKind::kBadInput, "no period " + key + " in CPR");
  }
  RowCheck check(period.problems, "CPR", key);
  // The type is taken as stored, without a check of its own; the search in TNM below shows whether
  // it exists.
  const DbValue type = ReadValue(s.cpr, 0);
  period.payroll_type = type.text;
  const DbValue f_ini = ReadValue(s.cpr, 1);
  const DbValue f_fin = ReadValue(s.cpr, 2);
  rec::WritePackedDate(period.cpr.data(), rec::cpr::F_Ini, check.Date(f_ini, "F_INI", false));
  rec::WritePackedDate(period.cpr.data(), rec::cpr::F_Fin, check.Date(f_fin, "F_FIN", false));
  // The texts are kept even when their check failed, so they are dates only if the period has no
  // problems.
  period.f_ini = f_ini.text;
  period.f_fin = f_fin.text;
  // Exact comparison: any other text, such as one in upper case, counts as not posted.
  period.posted = s.cpr.Text(3) == "posted";
  s.cpr.Reset();

  s.tnm.Reset();
  s.tnm.BindText(1, type.text);
  if (!s.tnm.Step()) {
    check.Add("TIPO_NOMINA", Quoted(type.text) + " is not a payroll type of TNM");
  } else {
    RowCheck tnm(period.problems, "TNM", Quoted(type.text));
    rec::WriteReal(period.tnm.data(), rec::tnm::Dias, tnm.Real(ReadValue(s.tnm, 0), "DIAS"));
    rec::WriteReal(period.tnm.data(), rec::tnm::Fac_Seg, tnm.Real(ReadValue(s.tnm, 1), "FAC_SEG"));
    rec::WriteReal(period.tnm.data(), rec::tnm::Div_Seg, tnm.Real(ReadValue(s.tnm, 2), "DIV_SEG"));
  }
  s.tnm.Reset();

  s.vsv.Reset();
  while (s.vsv.Step()) {
    const DbValue name = ReadValue(s.vsv, 0);
    RowCheck variable(period.problems, "VSV", Quoted(name.text));
    std::string host_name = variable.Text(name, "NOMBRE", 0);
    std::string value = variable.Text(ReadValue(s.vsv, 1), "VALOR", 0);
    period.system_variables.emplace_back(std::move(host_name), std::move(value));
  }
  s.vsv.Reset();
  return period;
}

// Pages through the loans by key. With loans A1, A2 and A3 and a limit of 2, the first call gives
// A1 and A2, the second A3, and the third an empty batch, which marks the end. Pass the same
// period until RewindLoans, since the saved place is a loan number alone.
void LoanCaseReader::NextLoans(const PeriodCase& period, bool ledger, std::size_t limit,
                               std::vector<LoanCase>& batch) {
  State& s = *state_;
  batch.clear();
  if (s.done) return;
  Statement& query = s.started ? s.msp_next : s.msp_first;
  query.Reset();
  query.BindText(1, period.payroll_type).BindInt(2, static_cast<std::int64_t>(limit));
  // Only msp_next has the parameter ?3.
  if (s.started) query.BindText(3, *s.last_loan);
  // The whole batch is read before any loan is built, so that no statement
  // on MSP is running while the caller writes the loans back.
  std::vector<MspRow> rows;
  while (query.Step()) rows.push_back(State::ReadMsp(query));
  query.Reset();
  s.started = true;
  if (rows.empty()) {
    // Later calls return an empty batch without a query until RewindLoans.
    s.done = true;
    return;
  }
  // Correct only because both queries sort by N_PRESTAMO: the last row then has the highest key
  // read so far. Going on from a key, not a row count, skips no loan when earlier rows change.
  s.last_loan = rows.back().key;
  batch.reserve(rows.size());
  for (const MspRow& row : rows) batch.push_back(s.Build(period, row, ledger));
}

// Starts again at the first loan, also for another period. The cached concepts are kept.
void LoanCaseReader::RewindLoans() {
  state_->started = false;
  state_->done = false;
  state_->last_loan.reset();
}

// Reads one loan, always with its ledger, and leaves the place of NextLoans as it is.
LoanCase LoanCaseReader::ReadLoan(const PeriodCase& period, std::string_view n_prestamo) {
  State& s = *state_;
  s.msp_one.Reset();
  s.msp_one.BindText(1, n_prestamo);
  if (!s.msp_one.Step()) {
    throw Error(ErrorKind::kBadInput, "no loan " + Quoted(n_prestamo) + " in MSP");
  }
  MspRow row = State::ReadMsp(s.msp_one);
  s.msp_one.Reset();
  const std::string& type = row.values[kTipoNomina].text;
  // Trailing blanks are dropped on both sides so that this test agrees with the database's own
  // comparison: 'QUI ' and 'QUI' are the same type.
  if (Trimmed(type) != Trimmed(period.payroll_type)) {
    throw Error(ErrorKind::kBadInput, "loan " + Quoted(row.key) + " is of payroll type " +
                                          Quoted(type) + ", and period " + Quoted(period.code) +
                                          " of payroll type " + Quoted(period.payroll_type) +
                                          ": a run of the period does not calculate it");
  }
  return s.Build(period, row, /*ledger=*/true);
}

// Counts all loans of the period's payroll type, however many NextLoans has already given.
std::int64_t LoanCaseReader::CountLoans(const PeriodCase& period) {
  State& s = *state_;
  s.msp_count.Reset();
  s.msp_count.BindText(1, period.payroll_type);
  // The result needs no test, because count(*) yields one row even when no loan matches, and the
  // count is then 0.
  s.msp_count.Step();
  const std::int64_t n = s.msp_count.Int(0);
  s.msp_count.Reset();
  return n;
}

}  // namespace pgksi::payroll
