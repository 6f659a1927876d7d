// CSV files into the tables and back out, and the results of runs.
#include <sstream>
#include <vector>

#include "store/database.h"
#include "base/error.h"
#include "base/values.h"
#include "exchange/csv.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "tests/e2e/payroll_test_util.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Count;
using testing::Query;

// Files in the form that export writes, so that an import followed by an
// export must give them back byte for byte. They hold ISO 8859-1 letters,
// commas, quotes, a line break, blanks at the end of a key, missing values
// and empty texts.
struct TableFile {
  const char* table;
  const char* csv;
};
// The order matters: rows are checked against the tables they refer to, so TNM and CMP come before
// MSP, and MSP before LIB and SLD. The index 4, LIB, is used by a test below. An empty cell is a
// missing value, while a quoted empty cell is an empty text, and export must keep the two apart.
// Quotes also stand around "P-1 " to keep its final blank.
const TableFile kPayroll[] = {
    {"TNM",
     "CODIGO,DESCRIPCION,DIAS,FAC_SEG,DIV_SEG\r\n"
     "QUI,Nómina quincenal,15,1,30\r\n"
     "SEM,\"Semanal, \"\"especial\"\"\",7,1.5,30\r\n"},
    {"CPR",
     "CODIGO,TIPO_NOMINA,F_INI,F_FIN,ESTADO\r\n"
     "Q2025-01-1,QUI,2025-01-01,2025-01-15,open\r\n"
     "Q2025-01-2,QUI,2025-01-16,2025-01-31,open\r\n"},
    {"CMP",
     "CODIGO,DESCRIPCION,CPT_CAPITAL,CPT_INTERES,CPT_SEGURO,EXCLUIDO,TOPE_SEG\r\n"
     "ANT,Anticipo,KANT,\"\",\"\",0,0\r\n"
     "VIV,\"Préstamo de vivienda\n(dos líneas)\",KVIV,IVIV,SVIV,250.5,60000\r\n"},
    {"MSP",
     "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,F_INICIO,VALOR,AMORTIZACION,TP_CUOTA,TASA,PER_I,"
     "F_ULT_DSCTO,F_ULT_INT,CUOTA,TASA_SEG,BASE_INT\r\n"
     "\"P-1 \",José Müller,VIV,QUI,2024-03-01,100000,15,A,12.5,0,,,1000.5,1.5,J\r\n"
     "P-2,E-002,ANT,SEM,,2500,30,V,0,-5,2024-12-31,2024-12-31,0.30000000000000004,0,\"\"\r\n"},
    {"LIB",
     "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\r\n"
     "José Müller,\"P-1 \",2024-12-15,3000,500,CESANTÍAS\r\n"
     "José Müller,\"P-1 \",,2000,0,\"   \"\r\n"
     "E-002,P-2,2025-01-10,-100,0,\r\n"},
    {"SLD",
     "N_PRESTAMO,CONCEPTO,SALDO\r\n"
     "\"P-1 \",KVIV,95000.25\r\n"
     "P-2,KANT,2500\r\n"},
    {"VSV", "NOMBRE,VALOR\r\nMSP:TpCalcInt,D\r\n"},
    {"VCP",
     "CONCEPTO,NOMBRE,VALOR\r\n"
     "KVIV,Msp:CtlPag,\"S \"\r\n"
     "KVIV,Msp:DebugPgKSI,1\r\n"},
};

class ImportExportTest : public testing::ScratchTest {
 protected:
  // Puts the text through a real file in the scratch folder, because ImportCsv takes a path; the
  // result is the number of rows imported.
  std::int64_t Import(Database& db, const std::string& table, const std::string& csv) {
    return ImportCsv(db, table, WriteFile(table + ".csv", csv));
  }
  static std::string Export(Database& db, const std::string& table) {
    std::ostringstream out;
    ExportTable(db, table, out);
    return out.str();
  }
};

// All files go in before the first one comes out, so an import that changed the rows of another
// table would be noticed too.
TEST_F(ImportExportTest, ExportGivesBackWhatWasImported) {
  Database db = NewDatabase();
  for (const TableFile& file : kPayroll) {
    EXPECT_GT(Import(db, file.table, file.csv), 0) << file.table;
  }
  for (const TableFile& file : kPayroll) {
    EXPECT_EQ(Export(db, file.table), file.csv) << file.table;
  }
  // Texts are stored as UTF-8, as given, trailing blanks included; a missing
  // date is NULL.
  EXPECT_EQ(Query(db, "SELECT EMPLEADO FROM MSP WHERE N_PRESTAMO = 'P-1'"), "José Müller");
  // The condition finds the loan without its final blank, as keys compare with trailing blanks
  // left aside, yet the stored key still has 4 characters: P, -, 1 and the blank.
  EXPECT_EQ(Count(db, "SELECT length(N_PRESTAMO) FROM MSP WHERE N_PRESTAMO = 'P-1'"), 4);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM MSP WHERE F_INICIO IS NULL"), 1);
  // Just the third LIB row leaves MARCA out. The mark of three blanks in the second row is a text
  // and must not become NULL.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM LIB WHERE MARCA IS NULL"), 1);
  // And the database's copy can be read back through a fresh connection.
  Database reader = Database::Open(PathOf("payroll.db"), {.mode = OpenMode::kRead});
  // The lower-case table name works for export as well, and index 4 of kPayroll is LIB.
  EXPECT_EQ(Export(reader, "lib"), kPayroll[4].csv);
}

// Texts that a spreadsheet runs as formulas, codes among them, and texts
// that begin with the apostrophe that guards them: export writes each with
// an apostrophe in front, amounts as they are, and import gives every text
// back exactly, a replacing import finding each guarded key.
TEST_F(ImportExportTest, FormulaTextsAreGuardedAndReadBackExactly) {
  struct Case {
    std::string text;
    std::string cell;  // the cell's text, as a spreadsheet reads the file
  };
  // A text gets the extra apostrophe when it begins with a formula character, or with an
  // apostrophe followed by a formula character or a second apostrophe. Reading drops the first
  // apostrophe under the same condition on what follows it. So ''x must be written as '''x, or it
  // would come back as 'x, while 'x and a lone ' can stand as they are.
  const std::vector<Case> cases = {
      {"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},     {"-5", "'-5"},   {"@x", "'@x"},
      {"\tx", "'\tx"},           {"\rx", "'\rx"},   {"''x", "'''x"}, {"'=x", "''=x"},
      {"'", "'"},                {"'x", "'x"},      {"' OR 1", "' OR 1"},
      {"plain", "plain"},        {"a=1-2", "a=1-2"}, {"", ""},
  };
  // The empty text is no code: its row's code is plain.
  auto code = [](const std::string& text) { return text.empty() ? std::string("E") : text; };
  Database db = NewDatabase();
  {
    Statement insert(db, "INSERT INTO TNM (CODIGO, DESCRIPCION, DIAS) VALUES (?1, ?2, ?3)");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      insert.BindText(1, code(cases[i].text)).BindText(2, cases[i].text);
      // Each case gets an amount of its own, -5, -6, -7 and so on, which ties an exported row to
      // its case. All are negative, so each would look like a formula if amounts were guarded like
      // texts.
      insert.BindReal(3, -5.0 - static_cast<double>(i));
      insert.Step();
      // The statement is prepared once; it has to be reset before the next round can bind and step
      // it again.
      insert.Reset();
    }
  }
  const std::string csv = Export(db, "TNM");

  std::istringstream in(csv);
  CsvReader reader(in, "tnm.csv");
  CsvRecord record;
  ASSERT_TRUE(reader.Next(record));  // the header
  std::size_t rows = 0;
  while (reader.Next(record)) {
    // The export writes all five columns of TNM although the insert filled three. Stopping here
    // keeps the indexes below within the record.
    ASSERT_EQ(record.size(), 5u);
    // Rows are matched by their description cell, so the test does not depend on the order in
    // which export writes them. The cells all differ, so at most one case fits.
    std::size_t i = 0;
    while (i < cases.size() && record[1].text != cases[i].cell) ++i;
    // The search leaves i at cases.size() when no cell matches; the test must stop before that is
    // used as an index.
    ASSERT_LT(i, cases.size()) << "a cell of no case: " << record[1].text;
    ++rows;
    // Codes are guarded just as descriptions are; the row with the empty description has the code
    // E, which needs no guard.
    EXPECT_EQ(record[0].text, cases[i].text.empty() ? "E" : cases[i].cell);
    EXPECT_EQ(record[2].text, FormatReal(-5.0 - static_cast<double>(i)))
        << "an amount is written as it is";
  }
  EXPECT_EQ(rows, cases.size());

  Database copy = NewDatabase("copy.db");
  EXPECT_EQ(ImportCsv(copy, "TNM", WriteFile("tnm.csv", csv)),
            static_cast<std::int64_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The lookup uses the original text, so a row whose apostrophe was not taken off again would
    // not be found.
    Statement row(copy, "SELECT CODIGO, DESCRIPCION, DIAS FROM TNM WHERE DESCRIPCION = ?1");
    row.BindText(1, cases[i].text);
    ASSERT_TRUE(row.Step()) << cases[i].cell;
    EXPECT_EQ(row.Text(0), code(cases[i].text));
    EXPECT_EQ(row.Text(1), cases[i].text);
    EXPECT_EQ(row.Real(2), -5.0 - static_cast<double>(i));
  }
  EXPECT_EQ(Export(copy, "TNM"), csv);
  // The same rows again, on purpose: a replacing import finds every key.
  const ImportCounts replaced = ReplaceCsv(copy, "TNM", PathOf("tnm.csv"), {}, Repeat::kAgain);
  // If keys were compared with their guards still on, the guarded rows would count as added and
  // not as updated. Repeat::kAgain is needed because this very file has been imported into the
  // copy already.
  EXPECT_EQ(replaced.updated, static_cast<std::int64_t>(cases.size()));
  EXPECT_EQ(replaced.added, 0);
  EXPECT_EQ(Export(copy, "TNM"), csv);

  // A cell without the apostrophe reads as it stands, as in a file that a
  // person or another program wrote.
  Import(copy, "TNM", "CODIGO,DESCRIPCION\n=1+1,@x\n");
  // The unguarded cells =1+1 and @x are taken literally, as key and as description.
  EXPECT_EQ(Query(copy, "SELECT DESCRIPCION FROM TNM WHERE CODIGO = '=1+1'"), "@x");
}

TEST_F(ImportExportTest, HeaderMatchesAnyCaseAndOrderAndLeftOutColumnsTakeDefaults) {
  Database db = NewDatabase();
  // The loan row below refers to QUI and VIV, so these must exist first. The three imports also
  // spell table and column names in different cases.
  Import(db, "tnm", "codigo\nQUI\n");
  Import(db, "Cmp", "Codigo\nVIV\n");
  // The header has blanks around n_prestamo, which are not part of the name. Valor and F_Inicio
  // are named but empty, whereas AMORTIZACION, TP_CUOTA and others are not named at all.
  EXPECT_EQ(Import(db, "msp",
                   "tipo_nomina, n_prestamo ,Empleado,concepto,Valor,F_Inicio\n"
                   "QUI,P-9,E9,VIV,,\n"),
            1);
  Statement row(db,
                "SELECT VALOR, AMORTIZACION, TP_CUOTA, F_INICIO IS NULL, PER_I, BASE_INT "
                "FROM MSP");
  ASSERT_TRUE(row.Step());
  // VALOR was named but left empty, and still reads as 0, just like AMORTIZACION, which the file
  // does not mention.
  EXPECT_EQ(row.Real(0), 0);
  EXPECT_EQ(row.Int(1), 0);
  EXPECT_EQ(row.Text(2), "");
  // A missing date becomes NULL, not an empty text.
  EXPECT_EQ(row.Int(3), 1);
  EXPECT_EQ(row.Int(4), 0);
  EXPECT_EQ(row.Text(5), "");
  Import(db, "CPR", "CODIGO,TIPO_NOMINA,F_INI,F_FIN\nQ1,QUI, 2025-01-01 ,2025-01-15\n");
  // The blanks around F_INI in the file are gone from the stored date, and ESTADO, left out, has
  // become open.
  EXPECT_EQ(Query(db, "SELECT ESTADO || F_INI FROM CPR"), "open2025-01-01");
}

TEST_F(ImportExportTest, BadRowRefusesTheWholeFile) {
  const std::string msp_header = "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,VALOR,AMORTIZACION,"
                                 "F_INICIO,TP_CUOTA\n";
  const std::string good = "P-1,E1,VIV,QUI,1000,15,2025-01-01,A\n";
  struct Case {
    const char* table;
    // A std::string, because one case holds a NUL that would end a C string. Its row is built with
    // the length 23, and the literal is cut after \0, since \02 would be read as a single octal
    // escape.
    std::string csv;
    std::string message;  // after "bad.csv line "
  } cases[] = {
      {"MSP", msp_header + good + "P-2,E2,VIV,QUI,\"1.000,50\",15,,A\n",
       "3, column VALOR: '1.000,50' is not a finite decimal number"},
      {"MSP", msp_header + good + "P-2,E2,VIV,QUI,1e999,15,,A\n", "3, column VALOR: '1e999'"},
      {"MSP", msp_header + good + "P-2,E2,VIV,QUI,1,15.5,,A\n",
       "3, column AMORTIZACION: '15.5' is not a whole number"},
      {"MSP", msp_header + good + "P-2,E2,VIV,QUI,1,2147483648,,A\n",
       "3, column AMORTIZACION: '2147483648' is not a whole number"},
      {"MSP", msp_header + good + "P-2,E2,VIV,QUI,1,15,2025-02-29,A\n",
       "3, column F_INICIO: '2025-02-29' is not a real calendar date"},
      {"MSP", msp_header + good + "P-2,E23456789012345678901,VIV,QUI,1,15,,A\n",
       "3, column EMPLEADO: 'E23456789012345678901' has 21 characters; the host field holds 20"},
      {"MSP", msp_header + good + "P-" + std::string(55, '9') + ",E2,VIV,QUI,1,15,,A\n",
       "3, column N_PRESTAMO: 'P-9999"},
      {"MSP", msp_header + good + "P-2,E2,VIV,QUI,1,15,,AV\n",
       "3, column TP_CUOTA: 'AV' has 2 characters"},
      {"MSP", msp_header + good + "P-2,Jos\xE9,VIV,QUI,1,15,,A\n",
       "3, column EMPLEADO: byte 0xE9 of 'Jos\\xE9' is not UTF-8; a file saved as Windows-1252 or "
       "Latin-1 reads with --encoding windows-1252"},
      // A NUL and an escape are shown, not passed on: they would cut the
      // message or reach the terminal.
      {"MSP", msp_header + good + std::string("P-2,E\0" "2,VIV,QUI,1,15,,A\n", 23),
       "3, column EMPLEADO: 'E\\x002' holds a zero character"},
      {"MSP", msp_header + good + "P-2,E2,VIV,QUI,1\x1B[31m,15,,A\n",
       "3, column VALOR: '1\\x1B[31m' is not a finite decimal number"},
      {"MSP", msp_header + good + "P-2,€uro,VIV,QUI,1,15,,A\n",
       "3, column EMPLEADO: '€uro' holds '€', a character outside ISO 8859-1"},
      {"MSP", msp_header + good + "P-2,E2,XYZ,QUI,1,15,,A\n",
       "3, column CONCEPTO: 'XYZ' is not in table CMP"},
      {"MSP", msp_header + good + "P-2,E2,VIV,,1,15,,A\n",
       "3, column TIPO_NOMINA: a value is required"},
      {"MSP", msp_header + good + "P-2,\"  \",VIV,QUI,1,15,,A\n",
       "3, column EMPLEADO: a value is required"},
      {"MSP", msp_header + good + "\"P-1  \",E2,VIV,QUI,1,15,,A\n",
       "3: the key N_PRESTAMO 'P-1  ' is already in MSP"},
      {"MSP", msp_header + good + "P-2,E2,VIV\n", "3: 3 fields, but the header names 8 columns"},
      {"MSP", msp_header + good + "P-2,\"E2,VIV,QUI,1,15,,A\n",
       "3: a quoted field is never closed"},
      {"MSP", "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,SALARIO\n",
       "1: no column 'SALARIO' in table MSP"},
      {"MSP", "N_PRESTAMO,CONCEPTO,TIPO_NOMINA\n" + good,
       "1: the header lacks column EMPLEADO, which table MSP needs"},
      {"MSP", "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,n_prestamo\n",
       "1: column N_PRESTAMO is named twice"},
      {"LIB", "EMPLEADO,N_PRESTAMO,MARCA\nE1,P-1,ABONO\nE1,P-1,CESANTÍAS12\n",
       "3, column MARCA: 'CESANTÍAS12' has 11 characters; the host field holds 10"},
      {"CPR", "CODIGO,TIPO_NOMINA,F_INI,F_FIN,ESTADO\nQ1,QUI,2025-01-01,2025-01-15,closed\n",
       "2, column ESTADO: 'closed' is not one of open, posted"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new database file. The connection of the previous round was closed
    // at the end of its scope, before the file is removed here.
    std::filesystem::remove(PathOf("payroll.db"));
    Database db = NewDatabase();
    // The parents that the good row refers to. XYZ is not among them, so that case fails on its
    // reference.
    Import(db, "TNM", "CODIGO\nQUI\n");
    Import(db, "CMP", "CODIGO\nVIV\n");
    try {
      ImportCsv(db, c.table, WriteFile("bad.csv", c.csv));
      ADD_FAILURE() << "imported " << c.csv;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
      EXPECT_TRUE(Contains(e.what(), PathOf("bad.csv") + " line " + c.message));
    }
    // Nothing of the file may remain, not even the good row that came before the bad one.
    EXPECT_EQ(Count(db, std::string("SELECT count(*) FROM ") + c.table), 0) << c.csv;
  }
}

TEST_F(ImportExportTest, RefusesEngineTablesUnknownTablesAndMissingFiles) {
  Database db = NewDatabase();
  struct Case {
    const char* table;
    // For RESULT, META and LOANS the file does not exist, yet the message is about the table: the
    // table is checked before the file is opened. PathOf("") is the scratch folder itself.
    std::string path;
    std::string message;
  } cases[] = {
      {"RESULT", PathOf("none.csv"), "table RESULT is written by pgksi itself"},
      {"META", PathOf("none.csv"), "table META is written by pgksi itself"},
      {"LOANS", PathOf("none.csv"), "no table 'LOANS'"},
      {"MSP", PathOf("none.csv"), PathOf("none.csv") + ": cannot be opened"},
      {"MSP", WriteFile("empty.csv", ""), "empty.csv is empty"},
      {"MSP", PathOf(""), " is a folder, not a CSV file"},
  };
  for (const Case& c : cases) {
    try {
      ImportCsv(db, c.table, c.path);
      ADD_FAILURE() << c.table;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
      EXPECT_TRUE(Contains(e.what(), c.message));
    }
  }
  std::ostringstream out;
  // Export refuses an unknown table by throwing as well, so a mistyped name does not end as an
  // empty file.
  EXPECT_THROW(ExportTable(db, "LOANS", out), Error);
}

TEST_F(ImportExportTest, ResultsAreThoseOfTheLatestRunOfEachPeriod) {
  Database db = NewDatabase();
  // Periods and loans have to be there for the results to belong to; the runs themselves are
  // written by hand below.
  for (const TableFile& file : kPayroll) Import(db, file.table, file.csv);
  // Q2025-01-1 has two runs. Run 1 gave IVIV 100 and run 2 gave IVIV 50, so an exported 100 would
  // mean that an old run was taken. The rows of run 2 are inserted with KVIV first but numbered
  // the other way round in SEQ.
  db.Exec(
      "INSERT INTO RUN (ID, PERIODO, STARTED) VALUES (1, 'Q2025-01-1', 't1'), "
      "(2, 'Q2025-01-1', 't2'), (3, 'Q2025-01-2', 't3');"
      "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ) VALUES "
      "(1, 'Q2025-01-1', 'José Müller', 'P-1 ', 'IVIV', 100, 1),"
      "(2, 'Q2025-01-1', 'José Müller', 'P-1 ', 'KVIV', 949.5, 2),"
      "(2, 'Q2025-01-1', 'José Müller', 'P-1 ', 'IVIV', 50, 1),"
      "(3, 'Q2025-01-2', 'E-002', 'P-2', 'KANT', 0.30000000000000004, 1)");
  const std::string header = "PERIODO,EMPLEADO,N_PRESTAMO,CONCEPTO,VALOR\r\n";
  // IVIV comes before KVIV, against the order of insertion, and its value is the 50 of run 2.
  const std::string first = "Q2025-01-1,José Müller,\"P-1 \",IVIV,50.00\r\n"
                            "Q2025-01-1,José Müller,\"P-1 \",KVIV,949.50\r\n";
  // Amounts as people read them, in the currency's minor units: 0.1 + 0.2
  // shows as 0.30; --exact gives it as stored.
  const std::string second = "Q2025-01-2,E-002,P-2,KANT,0.30\r\n";
  {
    std::ostringstream exact;
    // The last argument asks for amounts as stored, in the shortest form that reads back to the
    // same double.
    ExportResults(db, "Q2025-01-2", exact, {}, true);
    EXPECT_EQ(exact.str(), header + "Q2025-01-2,E-002,P-2,KANT,0.30000000000000004\r\n");
  }

  std::ostringstream all, one, none;
  // Without a period, each period gives the rows of its latest run: two from run 2 and one from
  // run 3, out of four stored.
  EXPECT_EQ(ExportResults(db, std::nullopt, all), 3);
  EXPECT_EQ(all.str(), header + first + second);
  ExportResults(db, "Q2025-01-1", one);
  EXPECT_EQ(one.str(), header + first);
  try {
    // A period that CPR does not know is refused; an output with nothing but a header could be
    // taken for a run without results.
    ExportResults(db, "Q2099-01-1", none);
    ADD_FAILURE() << "exported an unknown period";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_TRUE(Contains(e.what(), "no period 'Q2099-01-1' in CPR"));
  }
}

}  // namespace
}  // namespace pgksi::payroll
