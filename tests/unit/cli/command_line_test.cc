// The command line's own work in this process: errors and statuses turned
// into messages and exit codes, option values checked, the closest name to
// a mistyped one, the output file written whole or not at all, the progress
// bar and the case file.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/work_stored.h"
#include "cli/case_file.h"
#include "cli/closest.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/validators.h"
#include "tests/e2e/payroll_test_util.h"

namespace pgksi::cli {
namespace {

using payroll::Error;
using payroll::ErrorKind;
using payroll::testing::Contains;

// The exit code of Guarded("demo", body, afterwards) and what it printed on
// standard error, with whether `afterwards` ran.
struct Guard {
  int code;
  std::string err;
  bool afterwards = false;
};

Guard RunGuarded(const std::function<int()>& body) {
  Guard g{};
  ::testing::internal::CaptureStderr();
  g.code = Guarded("demo", body, [&](const Error&) { g.afterwards = true; });
  g.err = ::testing::internal::GetCapturedStderr();
  return g;
}

// A body of a command that throws `e`.
template <typename E>
std::function<int()> Throws(E e) {
  return [e]() -> int { throw e; };
}

TEST(Guarded, EachFailureIsOneMessageAndItsExitCode) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int code;
    std::string err;
    bool afterwards;
  };
  const Case kCases[] = {
      {"done", [] { return kExitOk; }, 0, "", false},
      {"a status", [] { return ExitCode(payroll::CommandStatus::kStopped); }, 3, "", false},
      {"refused", Throws(Error(ErrorKind::kBadInput, "no period 'P9'")), 2,
       "pgksi demo: no period 'P9'\n", true},
      {"missing database", Throws(Error(ErrorKind::kMissing, "x.db: no such file")), 2,
       "pgksi demo: x.db: no such file\n", true},
      {"locked", Throws(Error(ErrorKind::kLocked, "x.db is locked")), 1,
       "pgksi demo: x.db is locked\n", true},
      {"failed", Throws(Error(ErrorKind::kFailure, "disk full")), 1, "pgksi demo: disk full\n",
       true},
      // Neither stored nor not: the message alone, which says how to find out.
      {"outcome unknown", Throws(Error(ErrorKind::kOutcomeUnknown, "the commit's reply was lost")),
       4, "pgksi demo: the commit's reply was lost\n", false},
      {"interrupted", Throws(Error(ErrorKind::kInterrupted, "interrupted (SIGINT)")), 130,
       "pgksi demo: interrupted (SIGINT); nothing was stored\n", false},
      {"out of memory", Throws(std::bad_alloc()), 1,
       "pgksi demo: out of memory; nothing was stored\n", false},
      {"another exception", Throws(std::runtime_error("odd")), 1, "pgksi demo: odd\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Guard g = RunGuarded(c.body);
    EXPECT_EQ(g.code, c.code);
    EXPECT_EQ(g.err, c.err);
    EXPECT_EQ(g.afterwards, c.afterwards);
  }
}

TEST(Guarded, AFailureAfterTheWorkIsStoredIsAWarning) {
  // The note is the process's for good: in a child of its own.
  EXPECT_EXIT(
      {
        payroll::NoteWorkStored("run 1 of period 'P1' is stored");
        std::exit(Guarded("run", Throws(std::bad_alloc())));
      },
      ::testing::ExitedWithCode(0),
      "pgksi run: warning: out of memory after the work was stored \\(run 1 of period 'P1' is "
      "stored\\); nothing is lost");
}

TEST(ExitCode, EachStatusHasItsCode) {
  EXPECT_EQ(ExitCode(payroll::CommandStatus::kDone), kExitOk);
  EXPECT_EQ(ExitCode(payroll::CommandStatus::kFound), kExitFailure);
  EXPECT_EQ(ExitCode(payroll::CommandStatus::kRefused), kExitBadInput);
  EXPECT_EQ(ExitCode(payroll::CommandStatus::kStopped), kExitStopped);
}

// Parses `value` for an option checked by `validator`, or by transform
// when `transform`; returns the value taken, or the parse error.
std::string Parse(const CLI::Validator& validator, const std::string& value,
                  bool transform = false) {
  CLI::App app;
  std::string taken;
  CLI::Option* option = app.add_option("--x", taken);
  if (transform) {
    option->transform(validator);
  } else {
    option->check(validator);
  }
  try {
    std::vector<std::string> args{"--x", value};
    std::reverse(args.begin(), args.end());
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return std::string("error: ") + e.what();
  }
  return taken;
}

TEST(Validators, ValuesAreCheckedWithPlainMessages) {
  const CLI::Validator jobs = WholeNumber(1, 64);
  EXPECT_EQ(Parse(jobs, "8"), "8");
  for (const char* bad : {"0", "65", "+3", " 3", "3.0", "1e1", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(Contains(Parse(jobs, bad), "is not a whole number from 1 to 64"));
  }
  EXPECT_EQ(Parse(WholeNumber(-5, 5), "-5"), "-5");
  EXPECT_TRUE(Contains(Parse(UnsignedNumber(10), "-1"), "error: "));
  EXPECT_EQ(Parse(ShardText(), "2/4"), "2/4");
  EXPECT_TRUE(Contains(Parse(ShardText(), "5/4"), "error: "));
  // A choice takes its own spelling, whatever the case typed.
  EXPECT_EQ(Parse(OneOf({"plain", "batch"}), "Batch", true), "batch");
  EXPECT_TRUE(
      Contains(Parse(OneOf({"plain", "batch"}), "fast", true), "'fast' is not one of"));
}

TEST(ClosestName, SuggestsOnlyWhatIsClose) {
  const std::vector<std::string> commands{"run", "post", "reopen", "periods", "export"};
  EXPECT_EQ(ClosestName("rnu", commands), "run");
  EXPECT_EQ(ClosestName("periodz", commands), "periods");
  EXPECT_EQ(ClosestName("expotr", commands), "export");
  EXPECT_EQ(ClosestName("x", commands), "");
  EXPECT_EQ(ClosestName("schedule", commands), "");
  EXPECT_EQ(EditDistance("ab", "ba"), 1u);
}

class FilesTest : public payroll::testing::ScratchTest {};

TEST_F(FilesTest, AFileAppearsWholeOrNotAtAll) {
  const std::string path = WriteFile("out.csv", "old\n");
  {
    OutputFile file(path, "the CSV");
    file.Open() << "new\n";
    EXPECT_EQ(file.writing(), path + ".tmp");
    EXPECT_EQ(ReadFile(path), "old\n");  // until it is published
    file.Close();
    file.Publish();
  }
  EXPECT_EQ(ReadFile(path), "new\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  {
    OutputFile file(path, "the CSV");
    file.Open() << "half";
  }  // never published: discarded
  EXPECT_EQ(ReadFile(path), "new\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // A device is written into, never replaced.
  OutputFile null("/dev/null", "the CSV");
  null.Open() << "gone\n";
  EXPECT_EQ(null.writing(), "/dev/null");
  null.Close();
  null.Publish();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // A folder cannot be written: the error names it.
  OutputFile folder(dir_.string(), "the export");
  try {
    folder.Open();
    ADD_FAILURE() << "a folder was opened for writing";
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), dir_.string()));
  }
}

TEST_F(FilesTest, TheProgressBarDrawsOnlyWhenEnabled) {
  const std::string path = PathOf("bar.txt");
  std::FILE* out = std::fopen(path.c_str(), "w");
  {
    ProgressBar off(out, false);
    off.Start("pgksi run: running ", 10);
    off.Update(5);
  }
  std::fflush(out);
  EXPECT_EQ(ReadFile(path), "");
  {
    ProgressBar on(out, true);
    on.Start("running", 10);  // drawn at once, at 0
  }  // cleared as it goes away
  std::fclose(out);
  EXPECT_EQ(ReadFile(path), "\rrunning [------------------------------]   0%  0/10 loans\033[K"
                            "\r\033[K");
}

TEST_F(FilesTest, ACaseFileThatCannotBeReadIsRefusedByName) {
  EXPECT_EQ(ReadCaseFile(WriteFile("case.json", "{}")), "{}");
  try {
    ReadCaseFile(PathOf("none.json"));
    ADD_FAILURE() << "a missing case was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_EQ(std::string(e.what()),
              "cannot read case '" + PathOf("none.json") + "': No such file or directory");
  }
}

}  // namespace
}  // namespace pgksi::cli
