#include "exchange/case_writer.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/calendar.h"
#include "host/records.h"
#include "standin/latin1.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;
using Json = nlohmann::ordered_json;

Json Text(std::string_view host) { return latin1::ToUtf8(host); }

Json Date(std::uint32_t packed) {
  if (calendar::SerialFromPacked(packed) <= 0) return nullptr;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", packed >> 16, (packed >> 8) & 0xFF,
                packed & 0xFF);
  return buf;
}

template <std::size_t N>
struct Record {
  const std::array<unsigned char, N>& bytes;
  Json out = Json::object();

  void Text(const char* name, rec::Field f) {
    out[name] = payroll::Text(rec::ReadText(bytes.data(), f));
  }
  void Real(const char* name, rec::Field f) { out[name] = rec::ReadReal(bytes.data(), f); }
  void Long(const char* name, rec::Field f) { out[name] = rec::ReadLong(bytes.data(), f); }
  void Date(const char* name, rec::Field f) {
    out[name] = payroll::Date(rec::ReadPackedDate(bytes.data(), f));
  }
};

}  // namespace

std::string CaseJson(const payroll::Loan& c) {
  Json root = Json::object();

  Record<PGK_MSP_RECORD_SIZE> loan{c.msp};
  loan.Text("Empleado", rec::msp::Empleado);
  loan.Text("N_Prestamo", rec::msp::N_Prestamo);
  loan.Date("F_Inicio", rec::msp::F_Inicio);
  loan.Real("Valor", rec::msp::Valor);
  loan.Long("Amortizacion", rec::msp::Amortizacion);
  loan.Text("Tp_Cuota", rec::msp::Tp_Cuota);
  loan.Real("Tasa", rec::msp::Tasa);
  loan.Long("Per_I", rec::msp::Per_I);
  loan.Date("F_Ult_Dscto", rec::msp::F_Ult_Dscto);
  loan.Date("F_Ult_Int", rec::msp::F_Ult_Int);
  loan.Real("Cuota", rec::msp::Cuota);
  loan.Real("Tasa_Seg", rec::msp::Tasa_Seg);
  loan.Text("Base_Int", rec::msp::Base_Int);
  root["loan"] = std::move(loan.out);

  Record<PGK_CMP_RECORD_SIZE> concept_record{c.cmp};
  concept_record.Text("Cpt_Capital", rec::cmp::Cpt_Capital);
  concept_record.Text("Cpt_Interes", rec::cmp::Cpt_Interes);
  concept_record.Real("Excluido", rec::cmp::Excluido);
  concept_record.Text("Cpt_Seguro", rec::cmp::Cpt_Seguro);
  concept_record.Real("Tope_Seg", rec::cmp::Tope_Seg);
  root["concept"] = std::move(concept_record.out);

  Record<PGK_CPR_RECORD_SIZE> period{c.cpr};
  period.Date("F_Ini", rec::cpr::F_Ini);
  period.Date("F_Fin", rec::cpr::F_Fin);
  root["period"] = std::move(period.out);

  Record<PGK_TNM_RECORD_SIZE> type{c.tnm};
  type.Real("Dias", rec::tnm::Dias);
  type.Real("Fac_Seg", rec::tnm::Fac_Seg);
  type.Real("Div_Seg", rec::tnm::Div_Seg);
  root["payroll_type"] = std::move(type.out);

  if (c.balance) root["balance"] = *c.balance;
  Json balances = Json::object();
  for (const auto& [code, balance] : c.balances) balances[latin1::ToUtf8(code)] = balance;
  root["balances"] = std::move(balances);

  Json system = Json::object();
  for (const auto& [name, value] : c.system_variables) system[latin1::ToUtf8(name)] = Text(value);
  root["system_variables"] = std::move(system);

  Json by_concept = Json::object();
  for (const payroll::ConceptVariable& v : c.concept_variables) {
    Json& names = by_concept[latin1::ToUtf8(v.concept_code)];
    if (names.is_null()) names = Json::object();
    names[latin1::ToUtf8(v.name)] = Text(v.value);
  }
  root["concept_variables"] = std::move(by_concept);

  if (!c.has_ledger_table) {
    root["ledger"] = nullptr;
  } else {
    const std::string_view empleado = rec::ReadText(c.msp.data(), rec::msp::Empleado);
    const std::string_view n_prestamo = rec::ReadText(c.msp.data(), rec::msp::N_Prestamo);
    Json rows = Json::array();
    for (const payroll::LedgerEntry& entry : c.ledger) {
      Json row = Json::object();
      if (entry.empleado != empleado) row["EMPLEADO"] = Text(entry.empleado);
      if (entry.n_prestamo != n_prestamo) row["N_PRESTAMO"] = Text(entry.n_prestamo);
      row["FECHA"] = entry.fecha ? Json(*entry.fecha) : Json(nullptr);
      row["VALOR"] = entry.valor;
      row["APLICADO"] = entry.aplicado;
      row["MARCA"] = Text(entry.marca);
      rows.push_back(std::move(row));
    }
    root["ledger"] = std::move(rows);
  }
  if (c.ledger_failure) {
    root["ledger_failure"] = {{"error", Text(c.ledger_failure->error)},
                              {"driver_error", Text(c.ledger_failure->driver_error)}};
  }
  if (c.on_alert == standin::AlertPolicy::kStop) root["on_alert"] = "stop";
  return root.dump(2) + "\n";
}

}  // namespace pgksi::payroll
