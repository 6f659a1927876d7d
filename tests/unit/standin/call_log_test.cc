/*
 * Checks that a host given a log vector appends its logged calls in order, each with its arguments
 * and result. The test presets a one-row in-memory ledger, a balance and a variable, makes the
 * calls, then compares the whole log with a written list. The equality and printing functions are
 * what googletest uses to compare entries and show a mismatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/records.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"
#include "host_fixture.h"

namespace pgksi::standin {

bool operator==(const HostCall& a, const HostCall& b) {
  return a.op == b.op && a.args == b.args && a.result == b.result;
}

void PrintTo(const CallValue& v, std::ostream* os) {
  if (auto* s = std::get_if<std::string>(&v)) *os << '"' << *s << '"';
  if (auto* d = std::get_if<double>(&v)) *os << *d;
  // The suffix keeps an integer apart from a double of the same value: 3 prints as 3i, 3.0 as 3.
  if (auto* i = std::get_if<std::int64_t>(&v)) *os << *i << "i";
}

void PrintTo(const HostCall& c, std::ostream* os) {
  *os << c.op << "(";
  for (const CallValue& v : c.args) {
    PrintTo(v, os);
    *os << ",";
  }
  *os << ")";
  // A call that returns nothing has no result, so it prints without an arrow.
  if (c.result) {
    *os << " -> ";
    PrintTo(*c.result, os);
  }
}

namespace testing {
namespace {

using I = std::int64_t;

class CallLogTest : public HostTest {};

TEST_F(CallLogTest, RecordsEachCallWithItsArgumentsAndResult) {
  MemoryDb db;
  db.AddRow("E-1", "PR-1", "2025-01-01", 3000, 500, "X");
  pgksi::payroll::SqliteLedger reader(db.get());
  pgksi::payroll::HostLedger ledger(reader);
  host_.set_ledger(&ledger);
  host_.memory_library().SetBalance("CAP", 10000);
  host_.memory_library().SetConceptVariable("CAP", "Msp:DebugPgKSI", "1");
  std::vector<HostCall> log;
  host_.set_call_log(&log);

  Take(VARCPTGEN("CAP ", "No", "No", "Msp:DebugPgKSI", 0));
  Take(LEERVSV("MSP:TpCalcInt", 0, "Tipo de calculo", "C", "N"));
  O_SLDMSP("PR-1  ", "CAP", 0, 3);
  Take(FNSQLFMT("O'B "));
  RunLedgerQuery(ThreadInstance(PGK_LIB_TABLE), "SELECT * FROM LIB");
  NextLedgerRow(ThreadInstance(PGK_ACCESS_LIB));
  // The ledger holds one row, so the first call answers 0 and this one 1.
  NextLedgerRow(ThreadInstance(PGK_ACCESS_LIB));
  StopAlert("SQL logic error LIB  no such table: LIB");
  SetClipboard("SELECT * FROM LIB");
  // The blanks come first because the copy below writes 18 bytes and no terminator; the logged
  // text ends without the trailing blanks.
  std::memset(host_.rru(), ' ', PGK_RRU_RECORD_SIZE);
  std::memcpy(host_.rru(), " INICIA PGDTaPR-1 ", 18);
  AppendTrace(ThreadInstance(PGK_RRU_FILE));
  records::WriteText(ResultBuffer(), records::tab_n::Concepto, "INT");
  records::WriteReal(ResultBuffer(), records::tab_n::Valor, 50);
  // Takes no arguments: the logged "INT" and 50.0 come from the result buffer, which must be
  // filled before.
  AppendResult();
  // Not logged: instances, dates, error texts, the result buffer.
  LoadDate(StoreDate(100));
  Take(ErrorText());
  Take(DriverErrorText());
  ResultBuffer();

  const std::vector<HostCall> expected = {
      {"VARCPTGEN", {"CAP ", "No", "No", "Msp:DebugPgKSI", I{0}}, "1"},
      {"LEERVSV", {"MSP:TpCalcInt", I{0}, "Tipo de calculo", "C", "N"}, "N"},
      {"O_SLDMSP", {"PR-1  ", "CAP", I{0}, I{3}}, 10000.0},
      {"FNSQLFMT", {"O'B "}, "'O''B '"},
      {"RunLedgerQuery", {"SELECT * FROM LIB"}, std::nullopt},
      {"NextLedgerRow", {}, I{0}},
      {"NextLedgerRow", {}, I{1}},
      {"StopAlert", {"SQL logic error LIB  no such table: LIB"}, std::nullopt},
      {"SetClipboard", {"SELECT * FROM LIB"}, std::nullopt},
      {"AppendTrace", {" INICIA PGDTaPR-1"}, std::nullopt},
      {"AppendResult", {"INT", 50.0}, std::nullopt},
  };
  // Comparing whole vectors also fails on an extra entry, such as one from the unlogged calls
  // above.
  EXPECT_EQ(log, expected);

  host_.set_call_log(nullptr);
  Take(FNSQLFMT("x"));
  EXPECT_EQ(log.size(), expected.size()) << "logging is off again";
}

}  // namespace
}  // namespace testing
}  // namespace pgksi::standin
