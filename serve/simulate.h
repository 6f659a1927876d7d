// serve/simulate.h: the case of a loan that does not exist yet, from its
// terms and the database's rows (POST /api/v1/simulate with terms).
//
// The case (the JSON of `pgksi eval`, /work's eval format) holds the terms
// as the loan's fields, the concept's CMP row, the first open period of the
// payroll type (by its first day; CPR) with its TNM row, every VSV variable
// and the VCP variables of the concept's codes; the loan's capital balance
// is its amount and its ledger is empty. The schedule of that case is what
// `pgksi schedule CASE.json --json` prints of the same case.
#ifndef PGKSI_SERVE_SIMULATE_H_
#define PGKSI_SERVE_SIMULATE_H_

#include <string>

#include <nlohmann/json.hpp>

#include "store/database.h"

namespace pgksi::serve {

// The keys of a loan's terms, all optional but payroll_type and concept.
inline constexpr const char* kTermKeys[] = {"payroll_type", "concept", "amount",
                                            "rate",         "installment", "mode",
                                            "start",        "method",      "insurance_rate"};

// The case of `terms` in `db`. Throws HttpError(400) for a term of the
// wrong type, and for a payroll type or concept not in the database, or a
// type without an open period.
nlohmann::json CaseOfTerms(payroll::Database& db, const nlohmann::json& terms);

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_SIMULATE_H_
