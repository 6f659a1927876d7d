/*
 * Assembles one loan's case from its MSP row, the entry of its concept, the period's records, and
 * its balances and ledger. Problems gather in the loan in that order, each group under the key of
 * its own table's row, so the steps that set keys and append depend on their sequence.
 */
#include "input/loan_reading.h"

#include <string>
#include <utility>

#include "input/checked_fields.h"

namespace pgksi::payroll {

using loan_input::CheckInto;
using loan_input::ConceptEntry;
using loan_input::kConcepto;
using loan_input::kEmpleado;
using loan_input::kFirstField;
using loan_input::MspRow;
using loan_input::SetKeys;

void LoanCaseReader::Reading::Build(const PeriodCase& period, const MspRow& row, bool ledger,
                                    LoanCase& loan) {
  // `loan` starts afresh, keeping the buffers of what it held before.
  {
    // The buffers are moved out, the whole case is reset, and the buffers are moved back, so that
    // any field not named here starts from its default. The two lists of variables are not emptied
    // here because each is assigned or cleared further down.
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
  // A code that is not text leaves the employee empty. The ledger's statements are bound to this
  // value, so it has to be set before AddLedger.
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
  // Comes after the MSP keys are set, since that starts at position 0 and would overwrite the keys
  // that the concept's problems bring with them from CMP and VCP.
  if (concept_entry.found) {
    loan.host.cmp = concept_entry.cmp;
    loan.problems.insert(loan.problems.end(), concept_entry.problems.begin(),
                         concept_entry.problems.end());
    loan.host.concept_variables = concept_entry.variables;
  } else {
    // The list still holds the variables of the loan built here before; they would otherwise pass
    // to this one.
    loan.host.concept_variables.clear();
  }

  loan.host.cpr = period.cpr;
  loan.host.tnm = period.tnm;
  loan.host.system_variables = period.system_variables;
  AddBalances(loan, row);
  // `ledger` is false also when the caller adds the rows of a whole batch afterwards.
  if (ledger) AddLedger(loan);
}

}  // namespace pgksi::payroll
