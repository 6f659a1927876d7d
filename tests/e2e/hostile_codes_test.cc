// Employee codes and loan numbers that carry SQL and CSV syntax, ISO 8859-1
// letters and trailing blanks, beside decoys that differ from them by a
// prefix, a suffix or a leading blank: a run selects each loan's own ledger
// rows and no others, gives what `pgksi eval` gives for the loan's case, and
// leaves every input table as it was; posting lowers the right balances.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "call/call_step.h"
#include "exchange/csv.h"
#include "store/database.h"
#include "tests/e2e/backends.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exit;
using testing::SameState;
using testing::StateOf;
using testing::TableStates;
using Json = nlohmann::json;

struct HostileLoan {
  std::string loan;      // N_PRESTAMO
  std::string employee;  // EMPLEADO
};

// Loan numbers up to 56 characters and employee codes up to 20 (the host
// fields), each unlike the others once its trailing blanks are removed.
const std::vector<HostileLoan> kLoans = {
    {"O'Brien-1", "O'BRIEN"},
    {"''", "'"},
    {"Q\"1\"", "E\"Q\""},
    {"L;1; DROP TABLE LIB;", "E;1;"},
    {"L-- 1", "E--"},
    {"L/*1", "E/*"},
    {"L*/1", "E*/"},
    {"L\\1\\", "E\\'"},
    {"\\'; DELETE FROM LIB; --", "\\"},
    {"' OR '1'='1", "' OR ''='"},
    {"PRÉSTAMO-ñ", "MUÑOZ ÜßÉ"},
    {"ÿþ¿¡ÀÆ×÷", "çÇøØåÅ"},
    {"L1", "E1"},     // and its decoys, of the same employee:
    {"L1X", "E1"},    //   a suffix
    {"XL1", "E1"},    //   a prefix
    {"L1%", "E1"},    //   LIKE's wildcards
    {"L_", "E1"},
    {" L1", "E1"},    //   a leading blank is part of the number
    {"L3 ", "E1 "},   // trailing blanks in the loan itself
    {"T\t1", "E\t1"}, // a tab is no blank
    {"L2", "E1'"},    // the employee of L1 with a quote
};

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// `s` without its last character (of one or two bytes in UTF-8).
std::string WithoutLastLetter(std::string s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
  return s;
}

// True when the codes, trailing blanks aside, are those of one of the loans:
// a decoy that is another loan's own row is no decoy.
bool IsLoanOf(const std::string& employee, const std::string& loan) {
  for (const HostileLoan& l : kLoans) {
    if (RTrim(l.employee) == RTrim(employee) && RTrim(l.loan) == RTrim(loan)) return true;
  }
  return false;
}

// The pending amount of loan i's own ledger rows is 1000 - Capital(i), so
// that its balance of 1000 bounds its capital to exactly Capital(i); any
// other row selected with them drives the capital to 0.
double Capital(std::size_t i) { return 100 + 7 * static_cast<double>(i); }

// The ledger rows of loan i: its own two (the second under codes that are
// RTRIM-equal to the loan's, which the ledger query matches as host texts
// do), and decoys whose codes differ from the loan's by one character,
// each pending far more than the balance.
std::vector<std::vector<std::string>> LedgerRows(std::size_t i) {
  const HostileLoan& l = kLoans[i];
  const std::string second = std::to_string(450 - Capital(i));
  std::vector<std::vector<std::string>> rows = {
      {l.employee, l.loan, "2025-01-10", "600", "0", "X"},
      {l.employee + "  ", l.loan + " ", "2025-02-10", second, "50", "LIBRANZA"},
  };
  for (const auto& [employee, loan] : std::vector<std::pair<std::string, std::string>>{
           {l.employee, l.loan + "'"},
           {l.employee, "'" + l.loan},
           {l.employee, l.loan + ";"},
           {l.employee, WithoutLastLetter(l.loan)},
           {l.employee, l.loan + "X"},
           {l.employee, l.loan + "\t"},
           {"x" + l.employee, l.loan},
           {l.employee + "\\", l.loan},
       }) {
    if (IsLoanOf(employee, loan)) continue;
    rows.push_back({employee, loan, "2025-01-20", "100000", "0", "X"});
  }
  return rows;
}

constexpr const char* kPeriodSql = R"sql(
INSERT INTO TNM (CODIGO, DESCRIPCION, DIAS, FAC_SEG, DIV_SEG)
  VALUES ('QUI', 'Quincenal', 15, 1, 30);
INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN)
  VALUES ('P1', 'QUI', '2025-03-01', '2025-03-15');
INSERT INTO CMP (CODIGO, DESCRIPCION, CPT_CAPITAL, CPT_INTERES, CPT_SEGURO, EXCLUIDO, TOPE_SEG)
  VALUES ('HOS', 'Préstamo ''hostil''', 'KHO', '', '', 0, 0);
INSERT INTO VSV (NOMBRE, VALOR) VALUES ('MSP:TpCalcInt', 'N');
)sql";

const char* const kMspColumns =
    "N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, AMORTIZACION, TP_CUOTA, "
    "TASA, PER_I, F_ULT_DSCTO, F_ULT_INT, CUOTA, TASA_SEG, BASE_INT";

std::vector<std::string> MspRow(const HostileLoan& l) {
  return {l.loan, l.employee, "HOS", "QUI",  "2024-01-01", "5000", "15", "A",
          "0",    "15",       "2025-02-28", "2025-02-28", "1000", "0",    ""};
}

// One CSV record with every field quoted, quotes doubled, and guarded as
// the engine guards a text against spreadsheets (a loan '' is written
// '''); the numbers here begin with a digit, which no guard changes.
std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line += ',';
    line += '"';
    for (char c : GuardedText(f)) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
  }
  return line + "\r\n";
}

class HostileCodesTest : public testing::BackendsTest {
 protected:
  // The hostile payroll: the loans of even index inserted through SQL with
  // bound values, those of odd index imported from CSV by pgksi import.
  std::string NewHostilePayroll() {
    {
      Database db = NewDatabase();
      db.Exec(kPeriodSql);
      for (std::size_t i = 0; i < kLoans.size(); i += 2) {
        Statement msp(db, std::string("INSERT INTO MSP (") + kMspColumns +
                              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                              "?14, ?15)");
        const std::vector<std::string> row = MspRow(kLoans[i]);
        for (std::size_t c = 0; c < row.size(); ++c) {
          msp.BindText(static_cast<int>(c + 1), row[c]);
        }
        msp.Step();
        Statement sld(db, "INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES (?1, 'KHO', 1000)");
        sld.BindText(1, kLoans[i].loan).Step();
        for (const std::vector<std::string>& lib : LedgerRows(i)) {
          Statement insert(db,
                           "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
          for (std::size_t c = 0; c < lib.size(); ++c) {
            insert.BindText(static_cast<int>(c + 1), lib[c]);
          }
          insert.Step();
        }
      }
    }
    std::string msp = CsvLine({"N_PRESTAMO", "EMPLEADO", "CONCEPTO", "TIPO_NOMINA", "F_INICIO",
                               "VALOR", "AMORTIZACION", "TP_CUOTA", "TASA", "PER_I",
                               "F_ULT_DSCTO", "F_ULT_INT", "CUOTA", "TASA_SEG", "BASE_INT"});
    std::string sld = CsvLine({"N_PRESTAMO", "CONCEPTO", "SALDO"});
    std::string lib = CsvLine({"EMPLEADO", "N_PRESTAMO", "FECHA", "VALOR", "APLICADO", "MARCA"});
    for (std::size_t i = 1; i < kLoans.size(); i += 2) {
      msp += CsvLine(MspRow(kLoans[i]));
      sld += CsvLine({kLoans[i].loan, "KHO", "1000"});
      for (const std::vector<std::string>& row : LedgerRows(i)) lib += CsvLine(row);
    }
    const std::string db = PathOf("payroll.db");
    for (const auto& [table, csv] : {std::pair{"MSP", msp}, {"SLD", sld}, {"LIB", lib}}) {
      const std::string file = WriteFile(std::string(table) + ".csv", csv);
      Exit import = Pgksi({"import", "--db", db, table, file});
      EXPECT_EQ(import.code, 0) << table << ": " << import.err;
    }
    return db;
  }
};

// The ways `pgksi run --ledger` answers the plug-in's ledger query, as its
// help lists them; none (the one way there is) when it has no such option.
// The names of every source of the ledger's answers (call/call_step.h), as
// `pgksi run --ledger` takes them.
std::vector<std::string> LedgerModes() {
  std::vector<std::string> modes;
  for (LedgerSource source : kLedgerSources) modes.push_back(LedgerSourceName(source));
  return modes;
}

TEST_F(HostileCodesTest, RunSelectsEachLoansOwnLedgerRowsAndChangesNoInput) {
  const std::string payroll = NewHostilePayroll();
  {
    Database db = Database::Open(payroll, {.mode = OpenMode::kRead});
    ASSERT_EQ(testing::Count(db, "SELECT count(*) FROM MSP"),
              static_cast<std::int64_t>(kLoans.size()));
    std::size_t ledger_rows = 0;
    for (std::size_t i = 0; i < kLoans.size(); ++i) ledger_rows += LedgerRows(i).size();
    ASSERT_EQ(testing::Count(db, "SELECT count(*) FROM LIB"),
              static_cast<std::int64_t>(ledger_rows));
  }
  std::vector<std::string> cases;
  for (const HostileLoan& l : kLoans) {
    Exit c = Pgksi({"case", "--db", payroll, "--period", "P1", "--loan", l.loan});
    ASSERT_EQ(c.code, 0) << l.loan << ": " << c.err;
    cases.push_back(c.out);
  }
  const auto before = TableStates(payroll);

  const std::vector<std::string> modes = LedgerModes();
  for (const std::string& mode : modes) {
    SCOPED_TRACE("ledger mode '" + mode + "'");
    const std::string db_path = PathOf("run-" + mode + ".db");
    std::filesystem::copy_file(payroll, db_path);
    const std::vector<std::string> run_args = {"run", "--db", db_path, "--period", "P1",
                                               "--ledger", mode};
    Exit run = Pgksi(run_args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "  calculated              " + std::to_string(kLoans.size())));

    // Each loan's one row is the capital its own ledger rows leave free, and
    // what pgksi eval gives for its case.
    Database db = Database::Open(db_path, {.mode = OpenMode::kRead});
    for (std::size_t i = 0; i < kLoans.size(); ++i) {
      SCOPED_TRACE("loan '" + kLoans[i].loan + "'");
      Statement rows(db,
                     "SELECT EMPLEADO, CONCEPTO, VALOR FROM RESULT WHERE N_PRESTAMO = ?1 "
                     "ORDER BY SEQ");
      rows.BindText(1, kLoans[i].loan);
      ASSERT_TRUE(rows.Step());
      EXPECT_EQ(rows.Text(0), kLoans[i].employee);
      EXPECT_EQ(rows.Text(1), "KHO");
      EXPECT_EQ(rows.Real(2), Capital(i));
      EXPECT_FALSE(rows.Step());

      Exit eval = Pgksi({"eval", "-"}, cases[i]);
      ASSERT_EQ(eval.code, 0) << eval.err;
      const Json rows_of_eval = Json::parse(eval.out)["rows"];
      ASSERT_EQ(rows_of_eval.size(), 1u) << eval.out;
      EXPECT_EQ(rows_of_eval[0]["concept"], "KHO");
      EXPECT_EQ(rows_of_eval[0]["amount"].get<double>(), Capital(i));
    }

    // Only the tables of the run's results change: the ledger and every
    // other input table are as they were, row for row.
    const auto after = TableStates(db_path);
    for (const auto& [table, rows] : before) {
      if (table == "RUN" || table == "RUN_SHARD" || table == "RESULT" || table == "TRACE" ||
          table == "REJECTED") {
        continue;
      }
      EXPECT_TRUE(SameState(after.at(table), rows)) << table << " changed";
    }
    const std::string stored = StateOf(db_path);
    ASSERT_EQ(Pgksi(run_args).code, 0);
    EXPECT_TRUE(SameState(StateOf(db_path), stored)) << "a rerun stores the same";

    // Posting lowers each loan's own balance by its capital, and no other.
    Exit post = Pgksi({"post", "--db", db_path, "--period", "P1"});
    ASSERT_EQ(post.code, 0) << post.err;
    for (std::size_t i = 0; i < kLoans.size(); ++i) {
      Statement balance(db,
                        "SELECT SALDO, (SELECT F_ULT_DSCTO FROM MSP WHERE N_PRESTAMO = ?1) "
                        "FROM SLD WHERE N_PRESTAMO = ?1 AND CONCEPTO = 'KHO'");
      balance.BindText(1, kLoans[i].loan);
      ASSERT_TRUE(balance.Step());
      EXPECT_EQ(balance.Real(0), 1000 - Capital(i)) << kLoans[i].loan;
      EXPECT_EQ(balance.Text(1), "2025-03-15") << kLoans[i].loan;
    }
    EXPECT_TRUE(SameState(TableStates(db_path).at("LIB"), before.at("LIB")));
  }
}

// The hostile payroll moved into a PostgreSQL database by export and
// import (quotes, backslashes, tabs, Latin-1 letters and trailing blanks
// through CSV and COPY): each way of answering the ledger statement, the
// text quoted for the server by its own library among them, selects each
// loan's own rows there too, and the run and the post store what they
// store on SQLite.
TEST_F(HostileCodesTest, OnPostgresqlTheSameRowsAreSelectedAndStored) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  const std::string payroll = NewHostilePayroll();
  CopyPayroll(payroll, server_db());
  ASSERT_TRUE(SameState(Seen(server_db()), Seen(payroll)));
  for (const std::string& mode : LedgerModes()) {
    SCOPED_TRACE("ledger mode '" + mode + "'");
    for (const std::string& db : {payroll, server_db()}) {
      Exit run = Pgksi({"run", "--db", db, "--period", "P1", "--ledger", mode});
      ASSERT_EQ(run.code, 0) << run.err;
    }
    EXPECT_TRUE(SameState(Seen(server_db()), Seen(payroll)));
    Database db = Database::Open(server_db(), {.mode = OpenMode::kRead});
    for (std::size_t i = 0; i < kLoans.size(); ++i) {
      Statement rows(db, "SELECT VALOR FROM RESULT WHERE N_PRESTAMO = ?1");
      rows.BindText(1, kLoans[i].loan);
      ASSERT_TRUE(rows.Step()) << kLoans[i].loan;
      EXPECT_EQ(rows.Real(0), Capital(i)) << kLoans[i].loan;
    }
  }
  for (const std::string& db : {payroll, server_db()}) {
    Exit post = Pgksi({"post", "--db", db, "--period", "P1"});
    ASSERT_EQ(post.code, 0) << post.err;
  }
  EXPECT_TRUE(SameState(Seen(server_db()), Seen(payroll)));
}

}  // namespace
}  // namespace pgksi::payroll
