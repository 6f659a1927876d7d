/*
 * Gives each loan the checked record and variables of its concept. CMP and VCP are read whole when
 * the first concept is asked for, and each code's entry is built once and then shared by the loans
 * that follow. Rows are looked up with trailing blanks removed, on both the stored and the sought
 * side.
 */
#include "input/loan_reading.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "input/checked_fields.h"

namespace pgksi::payroll {

using loan_input::CheckInto;
using loan_input::ConceptEntry;
using loan_input::FieldIndex;
namespace rec = pgksi::records;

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
    // Grouped by capital concept, not by the loan's concept: Concept looks here with the
    // CPT_CAPITAL of the CMP row.
    vcp_rows[std::string(TrimTrailingBlanks(vcp.Text(0)))].emplace_back(ReadValue(vcp, 1),
                                                                        ReadValue(vcp, 2));
  }
  vcp.Reset();
}

const ConceptEntry& LoanCaseReader::Reading::Concept(const Value& code) {
  // Misses are remembered too: an unknown code leaves an entry whose `found` is false, and the
  // next loan with that code gets it without another search. The memo's key is the code as given,
  // so 'A' and 'A ' have an entry each, built from the same CMP row.
  auto [it, fresh] = concepts.try_emplace(code.text);
  ConceptEntry& entry = it->second;
  if (!fresh) return entry;
  if (!cmp_rows) ReadConcepts();
  const auto row = cmp_rows->find(TrimTrailingBlanks(code.text));
  if (row == cmp_rows->end()) return entry;
  entry.found = true;
  const std::string key = Quoted(row->second.code);
  RowCheck check(entry.problems, "CMP", key);
  // The database's own text is kept for the search of VCP and for messages; entry.capital is read
  // back from the host record.
  const Value& capital_db = row->second.values[FieldIndex(kCmpFields, "CPT_CAPITAL")];
  for (std::size_t f = 0; f < std::size(kCmpFieldList); ++f) {
    CheckInto<kCmpFields>(check, f, row->second.values[f], entry.cmp.data());
  }
  entry.capital = std::string(rec::ReadText(entry.cmp.data(), rec::cmp::Cpt_Capital));
  // `found` stays true, so that loans report what is wrong with the CMP row and not that the
  // concept is missing; the variables are left out.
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

}  // namespace pgksi::payroll
