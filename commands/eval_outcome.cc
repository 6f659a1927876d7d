/*
 * Turns the outcome of one call into a JSON object, written key by key in a fixed order.
 * FormatOutcome renders each row, trace line and host call to its own JSON text and hands these to
 * JsonLines, which lays out the whole. The helpers append to the JsonText they are given and
 * return it, so that calls can be chained.
 */
#include "commands/eval_outcome.h"

#include <type_traits>
#include <variant>

#include "base/latin1.h"
#include "base/values.h"
#include "exchange/json_lines.h"

namespace pgksi::eval {
namespace {

using payroll::JsonText;

// A host text as a JSON string (UTF-8).
JsonText& Text(JsonText& json, std::string_view host_text) {
  return json.String(latin1::ToUtf8(host_text));
}

// A missing text becomes null, while an empty one stays a JSON string, so the two can be told
// apart.
JsonText& OptionalText(JsonText& json, const std::optional<std::string>& host_text) {
  return host_text ? Text(json, *host_text) : json.Null();
}

JsonText& CallValue(JsonText& json, const standin::CallValue& v) {
  return std::visit(
      [&json](const auto& x) -> JsonText& {
        using T = std::decay_t<decltype(x)>;
        // Text and double are picked out by type; whatever else the variant holds is written as an
        // integer.
        if constexpr (std::is_same_v<T, std::string>) {
          return Text(json, x);
        } else if constexpr (std::is_same_v<T, double>) {
          return json.Real(x);
        } else {
          return json.Integer(x);
        }
      },
      v);
}

std::string HostCall(const standin::HostCall& call) {
  JsonText json;
  Text(json.BeginObject().Key("op"), call.op).Key("args").BeginArray();
  for (const standin::CallValue& arg : call.args) CallValue(json, arg);
  json.End();
  // A call without a result gets no "result" key at all, not a null one. The End above closed only
  // the args array, so the key lands in the call's object.
  if (call.result) CallValue(json.Key("result"), *call.result);
  return json.End().text();
}

}  // namespace

std::string FormatOutcome(const Outcome& o) {
  payroll::JsonLines out;
  std::vector<std::string> items;
  for (const ResultRow& row : o.rows) {
    JsonText json;
    Text(json.BeginObject().Key("concept"), row.concept_code).Key("amount").Real(row.amount);
    items.push_back(json.End().text());
  }
  out.List("rows", items);

  // `items` is shared by the three lists and must be emptied before each reuse, or the rows would
  // show up again in the trace.
  items.clear();
  for (const std::string& line : o.trace) {
    JsonText json;
    items.push_back(Text(json, line).text());
  }
  out.List("trace", items);

  // A packed date that is not a calendar day from 1801 on reads as no date.
  JsonText loan;
  loan.BeginObject().Key("F_Ult_Int");
  if (const std::optional<std::string> date = payroll::IsoDateOfPacked(o.f_ult_int)) {
    loan.String(*date);
  } else {
    loan.Null();
  }
  out.Value("loan", loan.Key("Per_I").Integer(o.per_i).End());

  items.clear();
  for (const standin::HostCall& call : o.host_calls) items.push_back(HostCall(call));
  out.List("host_calls", items);

  JsonText alert, clipboard, stopped;
  out.Value("alert", OptionalText(alert, o.alert));
  out.Value("clipboard", OptionalText(clipboard, o.clipboard));
  out.Value("stopped", stopped.Bool(o.stopped));
  return out.Finish();
}

}  // namespace pgksi::eval
