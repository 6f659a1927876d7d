#include "input/loan_reading.h"

#include <string>

#include "input/checked_fields.h"

namespace pgksi::payroll {

using loan_input::CheckInto;
using loan_input::ConceptEntry;
using loan_input::FieldIndex;
namespace rec = pgksi::records;

const ConceptEntry& LoanCaseReader::Reading::Concept(const Value& code) {
  auto [it, fresh] = concepts.try_emplace(code.text);
  ConceptEntry& entry = it->second;
  if (!fresh) return entry;
  cmp.Reset();
  cmp.BindText(1, code.text);
  if (!cmp.Step()) return entry;
  entry.found = true;
  const std::string key = Quoted(cmp.Text(0));
  RowCheck check(entry.problems, "CMP", key);
  const Value capital_db = ReadValue(cmp, 1 + FieldIndex(kCmpFields, "CPT_CAPITAL"));
  for (std::size_t f = 0; f < std::size(kCmpFieldList); ++f) {
    CheckInto<kCmpFields>(check, f, ReadValue(cmp, 1 + static_cast<int>(f)), entry.cmp.data());
  }
  entry.capital = std::string(rec::ReadText(entry.cmp.data(), rec::cmp::Cpt_Capital));
  cmp.Reset();
  if (!check.ok()) return entry;

  // The per-concept variables, which the plug-in asks for by capital concept.
  vcp.Reset();
  vcp.BindText(1, capital_db.text);
  while (vcp.Step()) {
    const Value name = ReadValue(vcp, 0);
    RowCheck variable(entry.problems, "VCP", Quoted(capital_db.text) + ", " + Quoted(name.text));
    std::string host_name = variable.Text(name, "NOMBRE", 0);
    std::string value = variable.Text(ReadValue(vcp, 1), "VALOR", 0);
    entry.variables.push_back({entry.capital, std::move(host_name), std::move(value)});
  }
  vcp.Reset();
  return entry;
}

}  // namespace pgksi::payroll
