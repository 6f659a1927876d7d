// What the case reader puts into the host records and stores. Refused cases
// are golden cases (tests/golden/cases/format_errors).
#include "base/error.h"
#include "exchange/case_reader.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/records.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// A refused case is recorded as a test failure with its message, and an empty Loan is returned.
// The caller therefore carries on, and its own expectations fail as well, which shows how much of
// the case was lost.
Loan Read(const std::string& json) {
  try {
    return ReadCase(json);
  } catch (const Error& e) {
    ADD_FAILURE() << e.what();
    return Loan{};
  }
}

// Binary mode hands over the bytes as they stand on disk, so the reader gets the UTF-8 and line
// breaks of the sample unchanged.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Year goes from bit 16 up, month into bits 8 to 15, day into the low 8. 2025-03-01 gives
// 0x07E90301: 0x07E9 is 2025, then 03 and 01. Nothing checks the ranges, so a month above 255
// would spill into the year.
constexpr std::uint32_t Packed(unsigned year, unsigned month, unsigned day) {
  return year << 16 | month << 8 | day;
}

// Values are read back out of the raw record bytes through the field descriptors, so a value
// written at the wrong place or in the wrong type shows up here.
TEST(ReadCase, SampleFillsEveryFieldAtItsOffset) {
  Loan c = Read(ReadFile(PGKSI_SOURCE_DIR "/examples/sample-loan.json"));
  const unsigned char* msp = c.msp.data();
  EXPECT_EQ(rec::ReadText(msp, rec::msp::Empleado), "E-001");
  EXPECT_EQ(rec::ReadText(msp, rec::msp::N_Prestamo), "PR-1");
  EXPECT_EQ(rec::ReadPackedDate(msp, rec::msp::F_Inicio), Packed(2025, 3, 1));
  EXPECT_EQ(rec::ReadReal(msp, rec::msp::Valor), 100000);
  EXPECT_EQ(rec::ReadLong(msp, rec::msp::Amortizacion), 15);
  EXPECT_EQ(rec::ReadText(msp, rec::msp::Tp_Cuota), "A");
  EXPECT_EQ(rec::ReadReal(msp, rec::msp::Tasa), 12);
  EXPECT_EQ(rec::ReadLong(msp, rec::msp::Per_I), 0);
  // A packed date of 0 means that there is none. No real date packs to 0, since month and day are
  // at least 1.
  EXPECT_EQ(rec::ReadPackedDate(msp, rec::msp::F_Ult_Dscto), 0u);
  EXPECT_EQ(rec::ReadPackedDate(msp, rec::msp::F_Ult_Int), 0u);
  EXPECT_EQ(rec::ReadReal(msp, rec::msp::Cuota), 1000);
  EXPECT_EQ(rec::ReadReal(msp, rec::msp::Tasa_Seg), 1.5);
  EXPECT_EQ(rec::ReadText(msp, rec::msp::Base_Int), "J");

  const unsigned char* cmp = c.cmp.data();
  EXPECT_EQ(rec::ReadText(cmp, rec::cmp::Cpt_Capital), "CAP");
  EXPECT_EQ(rec::ReadText(cmp, rec::cmp::Cpt_Interes), "INT");
  EXPECT_EQ(rec::ReadReal(cmp, rec::cmp::Excluido), 0);
  EXPECT_EQ(rec::ReadText(cmp, rec::cmp::Cpt_Seguro), "SEG");
  EXPECT_EQ(rec::ReadReal(cmp, rec::cmp::Tope_Seg), 0);

  EXPECT_EQ(rec::ReadPackedDate(c.cpr.data(), rec::cpr::F_Ini), Packed(2025, 3, 1));
  EXPECT_EQ(rec::ReadPackedDate(c.cpr.data(), rec::cpr::F_Fin), Packed(2025, 3, 15));
  EXPECT_EQ(rec::ReadReal(c.tnm.data(), rec::tnm::Dias), 15);
  EXPECT_EQ(rec::ReadReal(c.tnm.data(), rec::tnm::Fac_Seg), 1);
  EXPECT_EQ(rec::ReadReal(c.tnm.data(), rec::tnm::Div_Seg), 30);

  EXPECT_EQ(c.balance, 10000);
  // ASSERT rather than EXPECT: the next line indexes the vector and would read past its end if the
  // row were absent.
  ASSERT_EQ(c.balances.size(), 1u);
  EXPECT_EQ(c.balances[0], (std::pair<std::string, double>{"CAP", 10000}));
  ASSERT_EQ(c.system_variables.size(), 1u);
  EXPECT_EQ(c.system_variables[0].first, "MSP:TpCalcInt");
  EXPECT_EQ(c.system_variables[0].second, "N");
  ASSERT_EQ(c.concept_variables.size(), 2u);
  EXPECT_EQ(c.concept_variables[1].concept_code, "CAP");
  EXPECT_EQ(c.concept_variables[1].name, "Msp:CtlPag");
  EXPECT_EQ(c.concept_variables[1].value, "S");

  EXPECT_TRUE(c.has_ledger_table);
  ASSERT_EQ(c.ledger.size(), 1u);
  EXPECT_EQ(c.ledger[0].empleado, "E-001");  // defaults: the loan's fields
  EXPECT_EQ(c.ledger[0].n_prestamo, "PR-1");
  // Ledger dates stay ISO text, unlike the dates of the host records, which are packed.
  EXPECT_EQ(c.ledger[0].fecha, "2025-01-31");
  EXPECT_EQ(c.ledger[0].valor, 3000);
  EXPECT_EQ(c.ledger[0].aplicado, 500);
  EXPECT_EQ(c.ledger[0].marca, "X");
  EXPECT_FALSE(c.ledger_failure.has_value());
  EXPECT_EQ(c.on_alert, AlertAnswer::kContinue);
}

TEST(ReadCase, EmptyCaseLeavesEverythingZero) {
  Loan c = Read("{}");
  // Comparing whole records with value-initialised ones also catches a stray write to bytes that
  // no field covers.
  EXPECT_EQ(c.msp, decltype(c.msp){});
  EXPECT_EQ(c.cmp, decltype(c.cmp){});
  EXPECT_EQ(c.cpr, decltype(c.cpr){});
  EXPECT_EQ(c.tnm, decltype(c.tnm){});
  // A balance left out is told apart from a balance of 0, while a ledger left out counts as a
  // table without rows. Only an explicit null takes the table away.
  EXPECT_FALSE(c.balance.has_value());
  EXPECT_TRUE(c.has_ledger_table);
  EXPECT_TRUE(c.ledger.empty());
}

TEST(ReadCase, AcceptsValuesAtTheLimits) {
  Loan c = Read(R"({
    "loan": {"Empleado": "JOSÉ-MARÍA-PEÑA-0001", "Amortizacion": -2147483648,
             "Per_I": 2147483647, "F_Inicio": "1801-01-01", "F_Ult_Dscto": "2024-02-29",
             "F_Ult_Int": "", "Valor": 1.7976931348623157e308, "Cuota": -0.0,
             "Tasa": 18446744073709551615, "Base_Int": "j"},
    "concept": {"Cpt_Capital": "CAPÍ", "Cpt_Interes": "", "Excluido": 5e-324}
  })");
  // The expected text is cut into pieces because a hex escape takes in all hex digits that follow:
  // without the cut, \xCD and the A after it would be one escape.
  const unsigned char* msp = c.msp.data();
  // 20 characters, 23 bytes of UTF-8: the field holds the 20 ISO 8859-1 bytes.
  EXPECT_EQ(rec::ReadText(msp, rec::msp::Empleado), "JOS\xC9-MAR\xCD" "A-PE\xD1" "A-0001");
  // Written as a subtraction because 2147483648 does not fit an int, so the negated literal would
  // have a wider type.
  EXPECT_EQ(rec::ReadLong(msp, rec::msp::Amortizacion), -2147483647 - 1);
  EXPECT_EQ(rec::ReadLong(msp, rec::msp::Per_I), 2147483647);
  EXPECT_EQ(rec::ReadPackedDate(msp, rec::msp::F_Inicio), Packed(1801, 1, 1));
  EXPECT_EQ(rec::ReadPackedDate(msp, rec::msp::F_Ult_Dscto), Packed(2024, 2, 29));
  EXPECT_EQ(rec::ReadPackedDate(msp, rec::msp::F_Ult_Int), 0u);
  EXPECT_EQ(rec::ReadReal(msp, rec::msp::Valor), 1.7976931348623157e308);
  // -0.0 == 0 is true, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(rec::ReadReal(msp, rec::msp::Cuota)));
  // 2^64 - 1 has no exact double; the JSON number and this literal must both round to 2^64.
  EXPECT_EQ(rec::ReadReal(msp, rec::msp::Tasa), 18446744073709551615.0);
  EXPECT_EQ(rec::ReadText(msp, rec::msp::Base_Int), "j");
  EXPECT_EQ(rec::ReadText(c.cmp.data(), rec::cmp::Cpt_Capital), "CAP\xCD");
  // The smallest positive double: rounding it to zero on the way would fail here.
  EXPECT_EQ(rec::ReadReal(c.cmp.data(), rec::cmp::Excluido), 5e-324);
}

TEST(ReadCase, LedgerRowsTakeTheLoanWhereverTheLoanStands) {
  // The ledger comes before the loan; its defaults still are the loan's.
  Loan c = Read(R"({
    "ledger": [{"FECHA": null, "MARCA": "P", "VALOR": 10},
               {"EMPLEADO": "E-009", "N_PRESTAMO": "", "FECHA": ""}],
    "loan": {"Empleado": "E-001 ", "N_Prestamo": "PR-1"}
  })");
  ASSERT_EQ(c.ledger.size(), 2u);
  EXPECT_EQ(c.ledger[0].empleado, "E-001 ");  // as stored, blank included
  EXPECT_EQ(c.ledger[0].n_prestamo, "PR-1");
  EXPECT_FALSE(c.ledger[0].fecha.has_value());
  EXPECT_EQ(c.ledger[1].empleado, "E-009");
  EXPECT_EQ(c.ledger[1].n_prestamo, "");    // given empty: not the default
  // Null in the first row and an empty text in the second both mean no date.
  EXPECT_FALSE(c.ledger[1].fecha.has_value());
  EXPECT_EQ(c.ledger[1].valor, 0);
  EXPECT_EQ(c.ledger[1].marca, "");
}

TEST(ReadCase, LedgerNullFailureAndStop) {
  Loan c = Read(R"({"ledger": null, "ledger_failure": {"driver_error": "gone"},
                    "on_alert": "stop"})");
  EXPECT_FALSE(c.has_ledger_table);
  ASSERT_TRUE(c.ledger_failure.has_value());
  // The case gives only driver_error; the part left out reads as empty text.
  EXPECT_EQ(c.ledger_failure->error, "");
  EXPECT_EQ(c.ledger_failure->driver_error, "gone");
  EXPECT_EQ(c.on_alert, AlertAnswer::kStop);
}

TEST(ReadCase, ReportsTheFirstProblemInDocumentOrder) {
  try {
    // Both values are bad. F_Fin stands first in the text, so it is the one reported, with its
    // path, and Per_I goes unmentioned.
    ReadCase(R"({"period": {"F_Fin": "x"}, "loan": {"Per_I": 1.5}})");
    ADD_FAILURE() << "the case was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_STREQ(e.what(), "period.F_Fin: \"x\" is not a date of the form YYYY-MM-DD");
  }
}

}  // namespace
}  // namespace pgksi::payroll
