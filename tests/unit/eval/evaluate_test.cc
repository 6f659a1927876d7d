// The evaluator end to end in this process: plug-in loading, exit codes, and
// what reaches standard output and standard error.
#include "base/error.h"
#include "eval/evaluate.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "call/plugin.h"

namespace pgksi::eval {
namespace {

const std::string kPlugin = PGKSI_BINARY_DIR "/bin/libpgksi.so";
const std::string kHostLibrary = PGKSI_BINARY_DIR "/bin/libpgksi_host.so";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An evaluation with its standard output and standard error captured.
struct Evaluation {
  int exit_code;
  std::string out;
  std::string err;
};

std::string Drain(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

Evaluation Evaluate(const std::string& json, const std::string& plugin) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code = EvaluateCase(json, plugin, out, err);
  return {code, Drain(out), Drain(err)};
}

// The message of the Error that `load` throws, or "" when it throws none.
template <typename F>
std::string FailureOf(F load) {
  try {
    load();
  } catch (const payroll::Error& e) {
    EXPECT_EQ(e.kind(), payroll::ErrorKind::kFailure);
    return e.what();
  }
  return "";
}

TEST(LoadPlugin, NamesTheFileAndTheSymbol) {
  std::string error = FailureOf([] { payroll::LoadPlugin("/nonexistent/libpgksi.so"); });
  EXPECT_EQ(error.rfind("cannot load plug-in '/nonexistent/libpgksi.so': ", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  // A library that loads but has no PGKSI.
  EXPECT_EQ(FailureOf([] { payroll::LoadPlugin(kHostLibrary); }),
            "no entry point PGKSI in plug-in '" + kHostLibrary + "'");

  EXPECT_EQ(FailureOf([] { EXPECT_NE(payroll::LoadPlugin(kPlugin), nullptr); }), "");
}

TEST(DefaultPluginPath, IsBesideTheRunningProgram) {
  // This test program is built into the same folder as pgksi and the plug-in.
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::path(payroll::DefaultPluginPath()), fs::canonical(PGKSI_BINARY_DIR "/bin") / "libpgksi.so");
}

TEST(EvaluateCase, RefusedCaseWritesOneMessageAndNoOutput) {
  // Refused before the plug-in is looked at: this one does not exist.
  Evaluation e = Evaluate(R"({"loan": {"Per_I": 15.0}})", "/nonexistent/libpgksi.so");
  EXPECT_EQ(e.exit_code, kCaseRefused);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "pgksi eval: loan.Per_I: a LONG takes a JSON integer, not 15.0\n");
}

TEST(EvaluateCase, PluginThatCannotBeLoadedIsAFailure) {
  Evaluation e = Evaluate("{}", kHostLibrary);
  EXPECT_EQ(e.exit_code, kFailed);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "pgksi eval: no entry point PGKSI in plug-in '" + kHostLibrary + "'\n");
}

TEST(EvaluateCase, EachEvaluationStartsFromAFreshHost) {
  // The day-count case writes into the loan record; a second evaluation in
  // the same process must start from the case again, with an empty queue,
  // trace and call log.
  const std::string json = ReadFile(PGKSI_SOURCE_DIR "/examples/day-count-new-loan.json");
  Evaluation first = Evaluate(json, kPlugin);
  ASSERT_EQ(first.exit_code, kEvaluated) << first.err;
  EXPECT_NE(first.out.find("\"loan\": {\"F_Ult_Int\": \"2025-03-01\", \"Per_I\": 15}"),
            std::string::npos)
      << first.out;

  Evaluation other = Evaluate(R"({"loan": {"F_Inicio": "2025-03-01"}})", kPlugin);
  ASSERT_EQ(other.exit_code, kEvaluated) << other.err;
  EXPECT_NE(other.out.find("\"rows\": [],\n  \"trace\": [],\n  \"loan\": {\"F_Ult_Int\": null"),
            std::string::npos)
      << other.out;

  Evaluation again = Evaluate(json, kPlugin);
  EXPECT_EQ(again.exit_code, kEvaluated);
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(again.err, "");
}

}  // namespace
}  // namespace pgksi::eval
