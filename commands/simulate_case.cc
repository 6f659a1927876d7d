/*
 * Builds the JSON case of a loan that exists only as terms. The terms are checked before the
 * database is read; then the payroll type, the concept, the first open period and the variables
 * are read in one transaction, so that they agree with each other. The case is put together after
 * the commit. A refusal names the term or code at fault.
 */
#include "commands/simulate_case.h"

#include <optional>

#include "base/error.h"
#include "base/utf8.h"
#include "store/period_order.h"

namespace pgksi::payroll {
namespace {

using nlohmann::json;

// A missing optional term comes back as "", the same as an empty text, while a JSON null is
// present but not a string and is refused. `contains` has to be asked first: operator[] on a const
// json is undefined for an absent key.
std::string TextTerm(const json& terms, const char* key, bool required) {
  if (!terms.contains(key)) {
    if (required) throw Error(ErrorKind::kBadInput, std::string(key) + " is required");
    return "";
  }
  if (!terms[key].is_string()) throw Error(ErrorKind::kBadInput, std::string(key) + " is a text");
  return terms[key].get<std::string>();
}

// A missing number counts as 0. A number written as a text, such as "12", is refused and not
// converted.
double NumberTerm(const json& terms, const char* key) {
  if (!terms.contains(key)) return 0;
  if (!terms[key].is_number()) throw Error(ErrorKind::kBadInput, std::string(key) + " is a number");
  return terms[key].get<double>();
}

}  // namespace

json CaseOfTerms(Database& db, const json& terms) {
  const std::string type = TextTerm(terms, "payroll_type", true);
  const std::string concept_code = TextTerm(terms, "concept", true);
  const double amount = NumberTerm(terms, "amount");
  json loan = {{"Valor", amount},
               {"Tasa", NumberTerm(terms, "rate")},
               {"Cuota", NumberTerm(terms, "installment")},
               {"Tasa_Seg", NumberTerm(terms, "insurance_rate")},
               {"Tp_Cuota", TextTerm(terms, "mode", false)},
               {"Base_Int", TextTerm(terms, "method", false)}};
  const std::string start = TextTerm(terms, "start", false);
  // An empty start goes into the case as null, not as an empty text.
  loan["F_Inicio"] = start.empty() ? json(nullptr) : json(start);

  Transaction transaction(db, Transaction::Kind::kRead);
  Statement tnm(db, "SELECT DIAS, FAC_SEG, DIV_SEG FROM TNM WHERE CODIGO = ?1");
  tnm.BindText(1, type);
  if (!tnm.Step()) {
    throw Error(ErrorKind::kBadInput, "payroll_type " + Quoted(type) + " is not in TNM");
  }
  const json payroll_type = {
      {"Dias", tnm.Real(0)}, {"Fac_Seg", tnm.Real(1)}, {"Div_Seg", tnm.Real(2)}};
  tnm.Reset();

  Statement cmp(db,
                "SELECT CPT_CAPITAL, CPT_INTERES, CPT_SEGURO, EXCLUIDO, TOPE_SEG FROM CMP "
                "WHERE CODIGO = ?1");
  cmp.BindText(1, concept_code);
  if (!cmp.Step()) {
    throw Error(ErrorKind::kBadInput, "concept " + Quoted(concept_code) + " is not in CMP");
  }
  const std::string capital(cmp.Text(0));
  const json concept_record = {{"Cpt_Capital", capital},
                               {"Cpt_Interes", std::string(cmp.Text(1))},
                               {"Cpt_Seguro", std::string(cmp.Text(2))},
                               {"Excluido", cmp.Real(3)},
                               {"Tope_Seg", cmp.Real(4)}};
  // Copied into strings before Reset, because the loop over the codes below still needs them once
  // this statement is done.
  const std::string codes[] = {capital, std::string(cmp.Text(1)), std::string(cmp.Text(2))};
  cmp.Reset();

  // The first open period of the type, in the order of its periods.
  std::optional<PeriodRow> open;
  // The rows come in the order of the type's periods, so the first one not posted is the one
  // wanted and the search stops there.
  for (PeriodRow& p : PeriodsOfType(db, type)) {
    if (p.posted) continue;
    open = std::move(p);
    break;
  }
  if (!open) {
    throw Error(ErrorKind::kBadInput,
                "payroll type " + Quoted(type) + " has no open period in CPR");
  }
  const json period = {{"F_Ini", open->f_ini}, {"F_Fin", open->f_fin}};

  json system_variables = json::object();
  Statement vsv(db, "SELECT NOMBRE, VALOR FROM VSV ORDER BY NOMBRE");
  while (vsv.Step()) system_variables[std::string(vsv.Text(0))] = std::string(vsv.Text(1));
  vsv.Reset();
  json concept_variables = json::object();
  Statement vcp(db, "SELECT NOMBRE, VALOR FROM VCP WHERE CONCEPTO = ?1 ORDER BY NOMBRE");
  for (const std::string& code : codes) {
    // Skips an empty code and one whose variables are already held: codes "A", "" and "A" cost one
    // query when A has variables.
    if (code.empty() || concept_variables.contains(code)) continue;
    vcp.BindText(1, code);
    json variables = json::object();
    while (vcp.Step()) variables[std::string(vcp.Text(0))] = std::string(vcp.Text(1));
    // The statement serves every code, so it is reset before the next one is bound.
    vcp.Reset();
    if (!variables.empty()) concept_variables[code] = variables;
  }
  transaction.Commit();

  json c = {{"loan", loan},
            {"concept", concept_record},
            {"period", period},
            {"payroll_type", payroll_type},
            {"balances", json::object()},
            {"system_variables", system_variables},
            {"concept_variables", concept_variables},
            {"ledger", json::array()}};
  // A new loan still owes its whole amount: capital code "C1" and amount 1000 give balances {"C1":
  // 1000}. Without a capital code the balances stay an empty object.
  if (!capital.empty()) c["balances"][capital] = amount;
  return c;
}

}  // namespace pgksi::payroll
