// commands/loan_command.h: a loan's terms and balance as the payroll holds
// them, and the code tables a front end offers to choose from (payroll
// types, concepts).
#ifndef PGKSI_COMMANDS_LOAN_COMMAND_H_
#define PGKSI_COMMANDS_LOAN_COMMAND_H_

#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace pgksi::payroll {

// The MSP row of a loan, with its capital balance (SLD of its concept's
// capital concept) and how the payroll's money shows.
struct LoanTerms {
  std::string n_prestamo;
  std::string empleado;
  std::string payroll_type;  // TIPO_NOMINA
  std::string concept_code;  // CONCEPTO
  double amount = 0;         // VALOR
  double rate = 0;           // TASA
  double installment = 0;    // CUOTA
  std::string mode;          // TP_CUOTA
  std::optional<std::string> start;  // F_INICIO as stored; none: NULL
  std::string interest_method;       // BASE_INT
  std::optional<double> balance;     // none: no SLD row
  std::string currency;              // META's; empty: the payroll names none
  int money_decimals = 2;            // META's
};

// Loan `n_prestamo`, read in one read transaction of `db`; none when it is
// not in MSP. Throws Error when the database fails.
std::optional<LoanTerms> LoanTermsCommand(Database& db, const std::string& n_prestamo);

struct CodeRow {
  std::string code;
  std::string description;
  std::optional<double> days;  // TNM.DIAS for a payroll type; none for a concept
};

// The rows of TNM, in the order of their codes.
std::vector<CodeRow> PayrollTypesCommand(Database& db);
// The rows of CMP, in the order of their codes.
std::vector<CodeRow> ConceptsCommand(Database& db);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_LOAN_COMMAND_H_
