// commands/simulate_case.h: the case of a loan that does not exist yet,
// from its terms and the database's rows (the service's POST
// /api/v1/simulate with terms).
//
// The case (the JSON of `pgksi eval`, /work's eval format) holds the terms
// as the loan's fields, the concept's CMP row, the first open period of the
// payroll type (by its first day; CPR) with its TNM row, every VSV variable
// and the VCP variables of the concept's codes; the loan's capital balance
// is its amount and its ledger is empty. The schedule of that case is what
// `pgksi schedule CASE.json --json` prints of the same case.
#ifndef PGKSI_COMMANDS_SIMULATE_CASE_H_
#define PGKSI_COMMANDS_SIMULATE_CASE_H_

#include <string>

#include <nlohmann/json.hpp>

#include "store/database.h"

namespace pgksi::payroll {

// The keys of a loan's terms, all optional but payroll_type and concept.
inline constexpr const char* kTermKeys[] = {"payroll_type", "concept", "amount",
                                            "rate",         "installment", "mode",
                                            "start",        "method",      "insurance_rate"};

// The case of `terms` in `db`, read in one read transaction. Throws
// Error(kBadInput) for a term missing or of the wrong type, a payroll type
// or concept not in the database, or a type without an open period.
nlohmann::json CaseOfTerms(Database& db, const nlohmann::json& terms);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_SIMULATE_CASE_H_
