/*
 * Builds the JSON text of an outcome by appending strings, with a small helper for each kind of
 * value. FormatOutcome turns each list into ready JSON items, which AppendList lays out one per
 * line, and writes the single values itself. Host texts are quoted and converted on the way by
 * JsonStringFromHostText, and absent ones become null.
 */
#include "eval/outcome.h"

#include "base/values.h"

#include <cstdio>
#include <type_traits>
#include <variant>

#include "exchange/host_text.h"
#include "exchange/real_text.h"

namespace pgksi::eval {
namespace {

// For example 0x07E9030F (year 2025, month 3, day 15) gives "2025-03-15" in quotes, and 0 gives
// null.
std::string DateJson(std::uint32_t packed) {
  // A packed value that is not a calendar day from 1801 on reads as no date.
  std::optional<std::string> date = payroll::IsoDateOfPacked(packed);
  return date ? "\"" + *date + "\"" : "null";
}

std::string OptionalTextJson(const std::optional<std::string>& text) {
  return text ? payroll::JsonStringFromHostText(*text) : "null";
}

// Reals have their own branch because std::to_string would cut them to six decimals. The last
// branch takes the remaining alternatives, and one that std::to_string does not accept fails to
// compile.
std::string CallValueJson(const standin::CallValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return payroll::JsonStringFromHostText(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return payroll::ShortestReal(x);
        } else {
          return std::to_string(x);
        }
      },
      v);
}

std::string HostCallJson(const standin::HostCall& call) {
  std::string out = "{\"op\": " + payroll::JsonStringFromHostText(call.op) + ", \"args\": [";
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) out += ", ";
    out += CallValueJson(call.args[i]);
  }
  out += "]";
  // A call without a result has no "result" key at all, rather than a null.
  if (call.result) out += ", \"result\": " + CallValueJson(*call.result);
  out += "}";
  return out;
}

// `"key": [` one item per line `]`, or `"key": []` when there is none.
void AppendList(std::string& out, const char* key, const std::vector<std::string>& items) {
  out += "  \"";
  out += key;
  out += "\": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    out += items[i];
  }
  // The closing bracket is followed by a comma in both cases, so a list can never be the last key
  // of the object.
  out += items.empty() ? "],\n" : "\n  ],\n";
}

}  // namespace

std::string FormatOutcome(const Outcome& o) {
  std::vector<std::string> items;
  std::string out = "{\n";

  for (const ResultRow& row : o.rows) {
    items.push_back("{\"concept\": " + payroll::JsonStringFromHostText(row.concept_code) +
                    ", \"amount\": " + payroll::ShortestReal(row.amount) + "}");
  }
  AppendList(out, "rows", items);

  // The one vector serves all three lists, so it is emptied before each reuse.
  items.clear();
  for (const std::string& line : o.trace) items.push_back(payroll::JsonStringFromHostText(line));
  AppendList(out, "trace", items);

  out += "  \"loan\": {\"F_Ult_Int\": " + DateJson(o.f_ult_int) +
         ", \"Per_I\": " + std::to_string(o.per_i) + "},\n";

  items.clear();
  for (const standin::HostCall& call : o.host_calls) items.push_back(HostCallJson(call));
  AppendList(out, "host_calls", items);

  out += "  \"alert\": " + OptionalTextJson(o.alert) + ",\n";
  out += "  \"clipboard\": " + OptionalTextJson(o.clipboard) + ",\n";
  out += std::string("  \"stopped\": ") + (o.stopped ? "true" : "false") + "\n";
  out += "}\n";
  return out;
}

}  // namespace pgksi::eval
