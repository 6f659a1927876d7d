/*
 * Builds the JSON text of one loan from its four record buffers and the values kept beside them.
 * CaseJson has RecordObject walk a field table for each buffer, then adds balances, variables,
 * ledger and alert answer itself. Host texts pass through Text or latin1::ToUtf8 on the way in,
 * because the JSON library throws when it has to dump bytes that are not UTF-8. Keys come out in
 * the order they are added, since ordered_json does not sort them.
 */
#include "exchange/case_writer.h"

#include "base/values.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/calendar.h"
#include "host/records.h"
#include "model/fields.h"
#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;
using Json = nlohmann::ordered_json;

Json Text(std::string_view host) { return latin1::ToUtf8(host); }

Json Date(std::uint32_t packed) {
  // A packed value for which IsoDateOfPacked gives no date becomes null, so the key is still
  // present in the record's object.
  std::optional<std::string> date = IsoDateOfPacked(packed);
  return date ? Json(*date) : Json(nullptr);
}

// The object of one record: every field of `fields`, under its key, in table
// order. REQUIRES: `bytes` is a buffer of that record.
Json RecordObject(const RecordFields& fields, const unsigned char* bytes) {
  Json out = Json::object();
  for (const RecordField& f : fields.fields) {
    switch (f.kind) {
      case ValueKind::kText:
        out[f.key] = Text(rec::ReadText(bytes, f.field));
        break;
      case ValueKind::kReal:
        out[f.key] = rec::ReadReal(bytes, f.field);
        break;
      case ValueKind::kLong:
        out[f.key] = rec::ReadLong(bytes, f.field);
        break;
      case ValueKind::kDate:
        out[f.key] = Date(rec::ReadPackedDate(bytes, f.field));
        break;
    }
  }
  return out;
}

}  // namespace

std::string CaseJson(const payroll::Loan& c) {
  Json root = Json::object();

  root[kMspFields.section] = RecordObject(kMspFields, c.msp.data());
  root[kCmpFields.section] = RecordObject(kCmpFields, c.cmp.data());
  root[kCprFields.section] = RecordObject(kCprFields, c.cpr.data());
  root[kTnmFields.section] = RecordObject(kTnmFields, c.tnm.data());

  if (c.balance) root["balance"] = *c.balance;
  Json balances = Json::object();
  for (const auto& [code, balance] : c.balances) balances[latin1::ToUtf8(code)] = balance;
  root["balances"] = std::move(balances);

  Json system = Json::object();
  for (const auto& [name, value] : c.system_variables) system[latin1::ToUtf8(name)] = Text(value);
  root["system_variables"] = std::move(system);

  Json by_concept = Json::object();
  for (const payroll::ConceptVariable& v : c.concept_variables) {
    // operator[] adds a missing code as null, which the next line turns into an object; a repeated
    // code finds its object and adds to it. The reference is good only until by_concept gains
    // another key, as ordered_json keeps its members in a vector.
    Json& names = by_concept[latin1::ToUtf8(v.concept_code)];
    if (names.is_null()) names = Json::object();
    names[latin1::ToUtf8(v.name)] = Text(v.value);
  }
  root["concept_variables"] = std::move(by_concept);

  // null says that there is no ledger table, an empty array that the table is there without rows;
  // the two must stay apart.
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
  // Only kStop is written; for another answer the key is left out.
  if (c.on_alert == AlertAnswer::kStop) root["on_alert"] = "stop";
  return root.dump(2) + "\n";
}

}  // namespace pgksi::payroll
