// model/loan.h: one loan case of `pgksi eval`, read and checked.
//
// A Loan holds everything the host needs for one call of PGKSI: the four
// record buffers as the engine would have filled them, the answers of the
// calculation library, the ledger table's rows, and the user's answer at the
// stop message. Every text is a host text (ISO 8859-1), already checked to fit
// its field.
#ifndef PGKSI_MODEL_LOAN_H_
#define PGKSI_MODEL_LOAN_H_

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "pgksi/host_abi.h"

namespace pgksi::payroll {

// One row of the ledger table LIB. Employee code and loan number default to
// the loan's fields as stored in the loan record.
struct LedgerEntry {
  std::string empleado;
  std::string n_prestamo;
  std::optional<std::string> fecha;  // "YYYY-MM-DD", or no date (SQL NULL)
  double valor = 0;
  double aplicado = 0;
  std::string marca;  // at most 10 characters
};

// The user's answer at the plug-in's stop message, which it shows when its
// ledger query fails: go on with the call, or end it there.
enum class AlertAnswer { kContinue, kStop };

struct ConceptVariable {
  std::string concept_code;
  std::string name;
  std::string value;
};

struct Loan {
  // Record buffers; fields the case leaves out hold zero bytes.
  std::array<unsigned char, PGK_MSP_RECORD_SIZE> msp{};
  std::array<unsigned char, PGK_CMP_RECORD_SIZE> cmp{};
  std::array<unsigned char, PGK_CPR_RECORD_SIZE> cpr{};
  std::array<unsigned char, PGK_TNM_RECORD_SIZE> tnm{};

  // O_SLDMSP: by concept code, then `balance` for any other concept, then 0.
  std::optional<double> balance;
  std::vector<std::pair<std::string, double>> balances;
  // LEERVSV by name; VARCPTGEN by concept code, then name.
  std::vector<std::pair<std::string, std::string>> system_variables;
  std::vector<ConceptVariable> concept_variables;

  // False when the case asks for a database without the table LIB, so that
  // the ledger query really fails.
  bool has_ledger_table = true;
  std::vector<LedgerEntry> ledger;

  // When set, every ledger query fails with these texts (ErrorText,
  // DriverErrorText) whatever the table holds.
  struct Failure {
    std::string error;
    std::string driver_error;
  };
  std::optional<Failure> ledger_failure;

  AlertAnswer on_alert = AlertAnswer::kContinue;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_MODEL_LOAN_H_
