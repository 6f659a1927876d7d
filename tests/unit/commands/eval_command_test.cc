// pgksi eval as a function: the plug-in loaded, the case refused or
// evaluated, each evaluation on a fresh host.
#include "commands/eval_command.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "call/plugin.h"
#include "commands/eval_outcome.h"

namespace pgksi::payroll {
namespace {

const std::string kPlugin = PGKSI_BINARY_DIR "/bin/libpgksi.so";
const std::string kHostLibrary = PGKSI_BINARY_DIR "/bin/libpgksi_host.so";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The outcome of `json` as pgksi eval prints it; the error's kind and
// message as the one line it prints, when it throws.
struct Evaluation {
  std::optional<ErrorKind> error;
  std::string out;  // the outcome's JSON, or the message
  CommandStatus status = CommandStatus::kDone;
};

Evaluation Evaluate(const std::string& json, const std::string& plugin) {
  try {
    const EvalResult result = EvalCommand({.case_json = json, .plugin_path = plugin});
    return {std::nullopt, eval::FormatOutcome(result.outcome), result.status};
  } catch (const Error& e) {
    return {e.kind(), e.what()};
  }
}

// The message of the Error that `load` throws, or "" when it throws none.
template <typename F>
std::string FailureOf(F load) {
  try {
    load();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFailure);
    return e.what();
  }
  return "";
}

TEST(LoadPlugin, NamesTheFileAndTheSymbol) {
  std::string error = FailureOf([] { LoadPlugin("/nonexistent/libpgksi.so"); });
  EXPECT_EQ(error.rfind("cannot load plug-in '/nonexistent/libpgksi.so': ", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  // A library that loads but has no PGKSI.
  EXPECT_EQ(FailureOf([] { LoadPlugin(kHostLibrary); }),
            "no entry point PGKSI in plug-in '" + kHostLibrary + "'");

  EXPECT_EQ(FailureOf([] { EXPECT_NE(LoadPlugin(kPlugin), nullptr); }), "");
}

TEST(DefaultPluginPath, IsBesideTheRunningProgram) {
  // This test program is built into the same folder as pgksi and the plug-in.
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::path(DefaultPluginPath()), fs::canonical(PGKSI_BINARY_DIR "/bin") / "libpgksi.so");
}

TEST(EvalCommand, ARefusedCaseIsBadInputBeforeThePluginIsLookedAt) {
  // Refused before the plug-in is looked at: this one does not exist.
  Evaluation e = Evaluate(R"({"loan": {"Per_I": 15.0}})", "/nonexistent/libpgksi.so");
  EXPECT_EQ(e.error, ErrorKind::kBadInput);
  EXPECT_EQ(e.out, "loan.Per_I: a LONG takes a JSON integer, not 15.0");
}

TEST(EvalCommand, APluginThatCannotBeLoadedIsAFailure) {
  Evaluation e = Evaluate("{}", kHostLibrary);
  EXPECT_EQ(e.error, ErrorKind::kFailure);
  EXPECT_EQ(e.out, "no entry point PGKSI in plug-in '" + kHostLibrary + "'");
}

TEST(EvalCommand, EachEvaluationStartsFromAFreshHost) {
  // The day-count case writes into the loan record; a second evaluation in
  // the same process must start from the case again, with an empty queue,
  // trace and call log.
  const std::string json = ReadFile(PGKSI_SOURCE_DIR "/examples/day-count-new-loan.json");
  Evaluation first = Evaluate(json, kPlugin);
  ASSERT_EQ(first.error, std::nullopt) << first.out;
  EXPECT_NE(first.out.find("\"loan\": {\"F_Ult_Int\": \"2025-03-01\", \"Per_I\": 15}"),
            std::string::npos)
      << first.out;

  Evaluation other = Evaluate(R"({"loan": {"F_Inicio": "2025-03-01"}})", kPlugin);
  ASSERT_EQ(other.error, std::nullopt) << other.out;
  EXPECT_NE(other.out.find("\"rows\": [],\n  \"trace\": [],\n  \"loan\": {\"F_Ult_Int\": null"),
            std::string::npos)
      << other.out;

  Evaluation again = Evaluate(json, kPlugin);
  EXPECT_EQ(again.error, std::nullopt);
  EXPECT_EQ(again.out, first.out);
}

TEST(EvalCommand, ACaseThatStopsAtTheAlertEndsStoppedWithItsOutcome) {
  Evaluation e = Evaluate(ReadFile(PGKSI_SOURCE_DIR "/examples/stop-at-alert.json"), kPlugin);
  ASSERT_EQ(e.error, std::nullopt) << e.out;
  EXPECT_EQ(e.status, CommandStatus::kStopped);
  EXPECT_NE(e.out.find("\n  \"stopped\": true\n}"), std::string::npos) << e.out;
}

}  // namespace
}  // namespace pgksi::payroll
