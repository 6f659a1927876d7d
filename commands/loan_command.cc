/*
 * Looks up a loan's terms and lists the code tables of payroll types and concepts, each in a read
 * transaction of its own on the caller's connection.
 */
#include "commands/loan_command.h"

#include "store/meta.h"

namespace pgksi::payroll {
namespace {

// `sql` must select the code and the description, in that order, and with `days` set a third
// column, which is not read otherwise.
std::vector<CodeRow> CodeRows(Database& db, const char* sql, bool days) {
  Transaction transaction(db, Transaction::Kind::kRead);
  Statement s(db, sql);
  std::vector<CodeRow> rows;
  while (s.Step()) {
    CodeRow& row = rows.emplace_back();
    row.code = s.Text(0);
    row.description = s.Text(1);
    if (days) row.days = s.Real(2);
  }
  s.Reset();
  transaction.Commit();
  return rows;
}

}  // namespace

std::optional<LoanTerms> LoanTermsCommand(Database& db, const std::string& n_prestamo) {
  Transaction transaction(db, Transaction::Kind::kRead);
  // The balance is found through the loan's concept: its CMP row names the capital concept, whose
  // SLD row holds the balance. As a subquery it leaves a loan without such a row in the result,
  // with NULL in column 10. The reads below go by position in this list.
  Statement s(db,
              "SELECT M.N_PRESTAMO, M.EMPLEADO, M.TIPO_NOMINA, M.CONCEPTO, M.VALOR, "
              "M.TASA, M.CUOTA, M.TP_CUOTA, M.F_INICIO, M.BASE_INT, "
              "(SELECT S.SALDO FROM SLD S JOIN CMP C ON C.CODIGO = M.CONCEPTO "
              "WHERE S.N_PRESTAMO = M.N_PRESTAMO AND S.CONCEPTO = C.CPT_CAPITAL) "
              "FROM MSP M WHERE M.N_PRESTAMO = ?1");
  s.BindText(1, n_prestamo);
  if (!s.Step()) return std::nullopt;
  LoanTerms terms;
  terms.n_prestamo = s.Text(0);
  terms.empleado = s.Text(1);
  terms.payroll_type = s.Text(2);
  terms.concept_code = s.Text(3);
  terms.amount = s.Real(4);
  terms.rate = s.Real(5);
  terms.installment = s.Real(6);
  terms.mode = s.Text(7);
  if (!s.IsNull(8)) terms.start = std::string(s.Text(8));
  terms.interest_method = s.Text(9);
  if (!s.IsNull(10)) terms.balance = s.Real(10);
  s.Reset();
  // Read before the commit, so that the money settings belong to the same state as the loan.
  terms.currency = Currency(db);
  terms.money_decimals = MoneyDecimals(db);
  transaction.Commit();
  return terms;
}

std::vector<CodeRow> PayrollTypesCommand(Database& db) {
  return CodeRows(db, "SELECT CODIGO, DESCRIPCION, DIAS FROM TNM ORDER BY CODIGO", true);
}

std::vector<CodeRow> ConceptsCommand(Database& db) {
  return CodeRows(db, "SELECT CODIGO, DESCRIPCION FROM CMP ORDER BY CODIGO", false);
}

}  // namespace pgksi::payroll
