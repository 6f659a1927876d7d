// docs/calculation.md and the program agree: every worked example of the
// guide, a fenced block that starts with "$ pgksi eval examples/NAME.json"
// and lists the rows as "CONCEPT AMOUNT" (or "(no rows)"), is what
// `pgksi eval` prints for that case, amounts as people read them
// (FormatAmount); and every examples/calc-*.json case is shown in the guide.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/values.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

struct Example {
  std::string case_file;           // examples/NAME.json
  std::vector<std::string> lines;  // the rows as the guide shows them
  int line = 0;                    // of the command in the guide
};

std::vector<Example> ExamplesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<Example> examples;
  std::string text;
  bool in_block = false;
  Example* current = nullptr;
  const std::string command = "$ pgksi eval ";
  for (int n = 1; std::getline(in, text); ++n) {
    if (text.rfind("```", 0) == 0) {
      in_block = !in_block;
      current = nullptr;
      continue;
    }
    if (!in_block) continue;
    if (current == nullptr && text.rfind(command, 0) == 0) {
      current = &examples.emplace_back(Example{text.substr(command.size()), {}, n});
    } else if (current != nullptr) {
      current->lines.push_back(text);
    }
  }
  return examples;
}

class CalculationDocTest : public EngineTest {};

TEST_F(CalculationDocTest, EveryFigureOfTheGuideIsWhatEvalPrints) {
  const std::string source = PGKSI_SOURCE_DIR;
  const std::vector<Example> examples = ExamplesOf(source + "/docs/calculation.md");
  ASSERT_FALSE(examples.empty()) << "no '$ pgksi eval' block in docs/calculation.md";
  std::set<std::string> shown;
  for (const Example& example : examples) {
    SCOPED_TRACE("docs/calculation.md line " + std::to_string(example.line) + ": " +
                 example.case_file);
    shown.insert(example.case_file);
    const Exit e = Pgksi({"eval", source + "/" + example.case_file});
    ASSERT_EQ(e.code, 0) << e.err;
    std::vector<std::string> printed;
    const nlohmann::json output = nlohmann::json::parse(e.out);
    for (const auto& row : output.at("rows")) {
      printed.push_back(row.at("concept").get<std::string>() + " " +
                        FormatAmount(row.at("amount").get<double>()));
    }
    if (printed.empty()) printed.push_back("(no rows)");
    EXPECT_EQ(example.lines, printed) << e.out;
  }
  for (const auto& entry : std::filesystem::directory_iterator(source + "/examples")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("calc-", 0) == 0 && name.find(".expected") == std::string::npos) {
      EXPECT_EQ(shown.count("examples/" + name), 1u) << name << " is not shown in the guide";
    }
  }
}

}  // namespace
}  // namespace pgksi::payroll::testing
