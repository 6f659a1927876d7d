// The layout of `pgksi eval`'s output, byte for byte. Golden cases compare
// the output as parsed JSON; this is where its form is fixed.
#include "commands/eval_outcome.h"

#include <string>

#include <gtest/gtest.h>

namespace pgksi::eval {
namespace {

using standin::CallValue;
using standin::HostCall;

// A call given no result gets no "result" key in the JSON at all, as the AppendTrace line below
// shows, rather than a null one.
HostCall Call(std::string op, std::vector<CallValue> args,
              std::optional<CallValue> result = std::nullopt) {
  return HostCall{std::move(op), std::move(args), std::move(result)};
}

TEST(FormatOutcome, SampleLayout) {
  Outcome o;
  o.rows = {{"INT", 49}, {"CAP", 951}, {"SEG", 0.75}};
  const std::string start = " INICIA PGDTaPR-1 EMPLEADO E-001  msp:f_inicio 01.03.2025";
  o.trace = {start};
  o.host_calls = {
      Call("VARCPTGEN", {"CAP", "No", "No", "Msp:DebugPgKSI", std::int64_t{0}}, "1"),
      Call("AppendTrace", {start}),
      Call("O_SLDMSP", {"PR-1", "CAP", std::int64_t{0}, std::int64_t{0}}, 10000.0),
      Call("NextLedgerRow", {}, std::int64_t{1}),
      Call("AppendResult", {"SEG", 0.75}),
  };
  // The value's type decides its form: the text "1" keeps its quotes, the integer 0 has none, and
  // the double 10000.0 loses its fraction. Fields not set above show their defaults, and the
  // newline after the last brace is part of the output.
  EXPECT_EQ(FormatOutcome(o), R"({
  "rows": [
    {"concept": "INT", "amount": 49},
    {"concept": "CAP", "amount": 951},
    {"concept": "SEG", "amount": 0.75}
  ],
  "trace": [
    " INICIA PGDTaPR-1 EMPLEADO E-001  msp:f_inicio 01.03.2025"
  ],
  "loan": {"F_Ult_Int": null, "Per_I": 0},
  "host_calls": [
    {"op": "VARCPTGEN", "args": ["CAP", "No", "No", "Msp:DebugPgKSI", 0], "result": "1"},
    {"op": "AppendTrace", "args": [" INICIA PGDTaPR-1 EMPLEADO E-001  msp:f_inicio 01.03.2025"]},
    {"op": "O_SLDMSP", "args": ["PR-1", "CAP", 0, 0], "result": 10000},
    {"op": "NextLedgerRow", "args": [], "result": 1},
    {"op": "AppendResult", "args": ["SEG", 0.75]}
  ],
  "alert": null,
  "clipboard": null,
  "stopped": false
}
)");
}

TEST(FormatOutcome, EmptyListsTextsDatesAndStop) {
  Outcome o;
  // Year, month and day are packed from the high bits down: 2025 in bits 16 and up, 3 in bits 8 to
  // 15, 1 in the lowest eight.
  o.f_ult_int = 2025u << 16 | 3u << 8 | 1u;
  o.per_i = -5;
  // The host's text holds Ñ as the single byte D1, and the JSON must hold it as UTF-8, which takes
  // two bytes.
  o.alert = "Error \"x\" LIB  MU\xD1OZ";
  o.clipboard = "Select * from LIB  WHERE  LIB.EMPLEADO = 'MU\xD1OZ'";
  o.stopped = true;
  EXPECT_EQ(FormatOutcome(o), R"({
  "rows": [],
  "trace": [],
  "loan": {"F_Ult_Int": "2025-03-01", "Per_I": -5},
  "host_calls": [],
  "alert": "Error \"x\" LIB  MUÑOZ",
  "clipboard": "Select * from LIB  WHERE  LIB.EMPLEADO = 'MUÑOZ'",
  "stopped": true
}
)");
}

TEST(FormatOutcome, LoanDateThatIsNoCalendarDayIsNull) {
  struct Case {
    std::uint32_t packed;
    const char* json;
  } cases[] = {
      {0, "null"},
      {2025u << 16 | 4u << 8 | 31u, "null"},       // 31 April
      {1800u << 16 | 12u << 8 | 31u, "null"},      // before serial day 1
      {1801u << 16 | 1u << 8 | 1u, "\"1801-01-01\""},
      {9999u << 16 | 12u << 8 | 31u, "\"9999-12-31\""},
  };
  for (const Case& c : cases) {
    Outcome o;
    o.f_ult_int = c.packed;
    // The key before the value and the comma after it make the match cover the whole value, so
    // extra characters on either side would fail.
    EXPECT_NE(FormatOutcome(o).find(std::string("\"F_Ult_Int\": ") + c.json + ","),
              std::string::npos)
        << c.packed;
  }
}

}  // namespace
}  // namespace pgksi::eval
