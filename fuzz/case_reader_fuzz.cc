// Any bytes as a case of `pgksi eval`: either the reader refuses them with a
// one-line message, or the case runs through PGKSI and its output is one
// well-formed JSON object whose rows carry finite amounts greater than 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "calc/pgksi.h"
#include "base/error.h"
#include "exchange/case_reader.h"
#include "call/host_session.h"
#include "commands/eval_outcome.h"
#include "fuzz/fuzz_check.h"
#include "standin/host.h"

namespace {

void CheckOutput(const std::string& text) {
  const nlohmann::json out = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(out.is_object(), "the output is one JSON object");
  for (const char* key : {"rows", "trace", "loan", "host_calls", "alert", "clipboard", "stopped"}) {
    FUZZ_CHECK(out.contains(key), "the output has every key");
  }
  FUZZ_CHECK(out.size() == 7, "the output has no other key");
  FUZZ_CHECK(out["rows"].is_array() && out["rows"].size() <= 3, "at most three rows");
  for (const auto& row : out["rows"]) {
    FUZZ_CHECK(row["concept"].is_string(), "a row has its concept");
    FUZZ_CHECK(row["amount"].is_number(), "a row has its amount");
    const double amount = row["amount"].get<double>();
    FUZZ_CHECK(std::isfinite(amount) && amount > 0, "every amount finite and greater than 0");
  }
  FUZZ_CHECK(out["trace"].is_array() && out["trace"].size() <= 3, "at most three trace lines");
  FUZZ_CHECK(out["host_calls"].is_array(), "the host calls are a list");
  FUZZ_CHECK(out["stopped"] == false, "a run that goes on is not stopped");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  std::optional<pgksi::payroll::Loan> c;
  try {
    c = pgksi::payroll::ReadCase(json);
  } catch (const pgksi::payroll::Error& e) {
    const std::string error = e.what();
    FUZZ_CHECK(!error.empty(), "a refused case has a message");
    FUZZ_CHECK(error.find('\n') == std::string::npos, "the message is one line");
    return 0;
  }
  // A stop at the alert ends the program, as it must; here the user goes on,
  // so that the run continues to its output.
  c->on_alert = pgksi::payroll::AlertAnswer::kContinue;

  std::string output;
  {
    pgksi::payroll::HostSession session(*c);
    PGKSI();
    output = pgksi::eval::FormatOutcome(
        pgksi::payroll::CollectOutcome(session.calls(), /*stopped=*/false));
  }
  CheckOutput(output);
  return 0;
}
