// CSV dialects through the pgksi program: a file as a spreadsheet in a
// Spanish locale writes it imports with --delimiter ';' --decimal-comma
// --encoding windows-1252, exports with the same options byte for byte, and
// is refused with a message that names the missing option without each of
// them; one round trip for each option alone; standard input; characters an
// export encoding cannot hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

constexpr const char* kHeader =
    "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,F_INICIO,VALOR,AMORTIZACION,TP_CUOTA,TASA,PER_I,"
    "F_ULT_DSCTO,F_ULT_INT,CUOTA,TASA_SEG,BASE_INT";

// The loans of a file, their fields as a UTF-8 file with decimal points
// holds them; Dialect() writes them in another dialect.
const std::vector<std::vector<std::string>> kRows = {
    {"PR-7", "JOSÉ MUÑOZ", "PRE", "QUI", "2024-05-01", "153000.5", "15", "A", "7.25", "15",
     "2025-02-28", "2025-02-28", "1234.5", "0.0069", "J"},
    // With ';' as delimiter this name is quoted.
    {"PR-8", "PEÑA; ÁNGEL", "PRE", "QUI", "2025-03-01", "8000", "30", "V", "12", "0", "", "",
     "700", "0", "C"},
};

// The file in a dialect, as a spreadsheet writes it: the header and the
// rows, fields separated by `delimiter` and quoted when they hold it,
// numbers with commas when `decimal_comma`, texts in Windows-1252 (the same
// bytes as Latin-1 for these accents) when `single_byte`, CRLF line ends.
std::string Dialect(char delimiter, bool decimal_comma, bool single_byte) {
  std::string file = kHeader;
  for (char& c : file) c = c == ',' ? delimiter : c;
  file += "\r\n";
  for (const std::vector<std::string>& row : kRows) {
    for (std::size_t f = 0; f < row.size(); ++f) {
      std::string text = row[f];
      if (decimal_comma && f > 4) {
        for (char& c : text) c = c == '.' ? ',' : c;
      }
      if (text.find(delimiter) != std::string::npos) text = "\"" + text + "\"";
      if (single_byte) {
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); ++i) {
          // Ã-þ in UTF-8 (0xC3 then 0x80 to 0xBF) are the bytes 0xC0 to 0xFF.
          if (static_cast<unsigned char>(text[i]) == 0xC3) {
            bytes.push_back(static_cast<char>(0x40 + static_cast<unsigned char>(text[++i])));
          } else {
            bytes.push_back(text[i]);
          }
        }
        text = bytes;
      }
      file += (f ? std::string(1, delimiter) : "") + text;
    }
    file += "\r\n";
  }
  return file;
}

class CsvDialectTest : public EngineTest {
 protected:
  // The fixture payroll without its loans, so that an export of MSP holds
  // the file's loans alone.
  std::string NoLoans(const std::string& name = "payroll.db") const {
    const std::string db = NewFixture(name);
    Exec(db, "DELETE FROM LIB; DELETE FROM SLD; DELETE FROM MSP;");
    return db;
  }

  // Imports `file` into MSP with `options`, exports MSP with them, and
  // checks the export is the file, byte for byte.
  void RoundTrip(const std::string& file, const std::vector<std::string>& options,
                 const std::string& name = "payroll.db") const {
    const std::string db = NoLoans(name);
    std::vector<std::string> args = {"import", "--db", db, "MSP", WriteFile("in.csv", file)};
    args.insert(args.end(), options.begin(), options.end());
    const Exit imported = Pgksi(args);
    ASSERT_EQ(imported.code, 0) << imported.err;
    args = {"export", "--db", db, "MSP"};
    args.insert(args.end(), options.begin(), options.end());
    const Exit exported = Pgksi(args);
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, file);
  }
};

TEST_F(CsvDialectTest, SpanishSpreadsheetFileRoundTripsAndStoresTheRightValues) {
  const std::string file = Dialect(';', true, true);
  ASSERT_NE(file.find("JOS\xC9 MU\xD1OZ;"), std::string::npos);  // the fixture is what it claims
  const std::vector<std::string> spanish = {"--delimiter", ";", "--decimal-comma", "--encoding",
                                            "windows-1252"};
  RoundTrip(file, spanish);
  EXPECT_EQ(Rows(PathOf("payroll.db"),
                 "SELECT N_PRESTAMO, EMPLEADO, VALOR, TASA, CUOTA, TASA_SEG FROM MSP "
                 "ORDER BY N_PRESTAMO"),
            (std::vector<std::string>{"PR-7|JOSÉ MUÑOZ|153000.5|7.25|1234.5|0.0069",
                                      "PR-8|PEÑA; ÁNGEL|8000.0|12.0|700.0|0.0"}));
}

TEST_F(CsvDialectTest, EachDialectOptionAloneRoundTrips) {
  struct Case {
    std::string file;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {Dialect(';', false, false), {"--delimiter", ";"}},
      {Dialect('\t', true, false), {"--delimiter", "tab", "--decimal-comma"}},
      {Dialect(',', false, true), {"--encoding", "latin1"}},
      {Dialect(',', false, true), {"--encoding", "windows-1252"}},
      {Dialect(',', false, false), {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
    RoundTrip(c.file, c.options, "payroll-" + std::to_string(++n) + ".db");
  }
}

TEST_F(CsvDialectTest, AFileReadWithoutItsOptionsIsRefusedNamingTheOption) {
  const std::string file = WriteFile("es.csv", Dialect(';', true, true));
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"--encoding", "windows-1252"},
       "seems separated by ';', which --delimiter ';' reads"},
      {{"--delimiter", ";", "--encoding", "windows-1252"},
       "line 2, column VALOR: '153000,5' is not a finite decimal number (such as 1500 or "
       "-0.75); a file with decimal commas (1234,5) reads with --decimal-comma"},
      {{"--delimiter", ";", "--decimal-comma"},
       "line 2, column EMPLEADO: byte 0xC9 of 'JOS\\xC9 MU\\xD1OZ' is not UTF-8; a file saved as "
       "Windows-1252 or Latin-1 reads with --encoding windows-1252"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string db = NoLoans("payroll-" + std::to_string(++n) + ".db");
    std::vector<std::string> args = {"import", "--db", db, "MSP", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Exit e = Pgksi(args);
    EXPECT_EQ(e.code, 2);
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    EXPECT_TRUE(Rows(db, "SELECT 1 FROM MSP").empty());
  }
}

// A Windows-1252 € is read as U+20AC, which no text of the host can hold
// (they are ISO 8859-1); a byte that is no Windows-1252 character is told
// with the option that reads it.
TEST_F(CsvDialectTest, Windows1252BytesAreReadAsTheirCharacters) {
  const std::string db = NewFixture();
  struct Case {
    std::string description;
    std::string message;
  };
  const Case cases[] = {
      {"Seguro 5 \x80", "line 2, column DESCRIPCION: 'Seguro 5 €' holds '€', a character outside "
                        "ISO 8859-1"},
      {"Caf\x81", "line 2, column DESCRIPCION: byte 0x81 of 'Caf\\x81' is not a character of "
                  "Windows-1252; a file saved as Latin-1 reads with --encoding latin1"},
  };
  for (const Case& c : cases) {
    const std::string file = WriteFile("cmp.csv", "CODIGO;DESCRIPCION\r\nNEW;" + c.description +
                                                      "\r\n");
    const Exit e = Pgksi({"import", "--db", db, "CMP", file, "--delimiter", ";", "--encoding",
                          "windows-1252"});
    EXPECT_EQ(e.code, 2);
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
  }
}

// Bytes that are no UTF-8 character are shown as \xNN, every one of them:
// a surrogate, an overlong form and a code point past U+10FFFF as well as a
// stray byte, so that no message carries them raw to a terminal.
TEST_F(CsvDialectTest, BytesOfNoCharacterAreShownEscaped) {
  const std::string db = NewFixture();
  struct Case {
    std::string description;
    std::string shown;
  };
  const Case cases[] = {
      {"x\xED\xA0\x80y", "byte 0xED of 'x\\xED\\xA0\\x80y'"},          // U+D800
      {"x\xED\xBF\xBFy", "byte 0xED of 'x\\xED\\xBF\\xBFy'"},          // U+DFFF
      {"a\xE0\x80\xAFz", "byte 0xE0 of 'a\\xE0\\x80\\xAFz'"},          // an overlong '/'
      {"a\xC0\xAFz", "byte 0xC0 of 'a\\xC0\\xAFz'"},                   // another
      {"a\xF0\x80\x80\xAFz", "byte 0xF0 of 'a\\xF0\\x80\\x80\\xAFz'"},  // and another
      {"\xF4\x90\x80\x80", "byte 0xF4 of '\\xF4\\x90\\x80\\x80'"},      // past U+10FFFF
      {"ok \xC3\x89 \xED\xA0\x80", "byte 0xED of 'ok \xC3\x89 \\xED\\xA0\\x80'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string file =
        WriteFile("cmp.csv", "CODIGO,DESCRIPCION\r\nNEW," + c.description + "\r\n");
    const Exit e = Pgksi({"import", "--db", db, "CMP", file});
    EXPECT_EQ(e.code, 2);
    EXPECT_NE(e.err.find("line 2, column DESCRIPCION: " + c.shown + " is not UTF-8"),
              std::string::npos)
        << e.err;
  }
}

TEST_F(CsvDialectTest, BadDialectsAreRefusedBeforeAnythingIsRead) {
  const std::string db = NewFixture();
  const std::string file = WriteFile("in.csv", Dialect(',', false, false));
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"--decimal-comma"}, "--decimal-comma needs a delimiter other than ','"},
      {{"--delimiter", ";;"}, "--delimiter ';;'"},
      {{"--delimiter", "\""}, "--delimiter '\"'"},
      {{"--encoding", "utf-16"}, "the encodings are utf-8, latin1 and windows-1252"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"import", "export"}) {
      std::vector<std::string> args = {command, "--db", db, "MSP"};
      if (std::string(command) == "import") args.push_back(file);
      args.insert(args.end(), c.options.begin(), c.options.end());
      const Exit e = Pgksi(args);
      EXPECT_EQ(e.code, 2) << command << " " << c.message;
      EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    }
  }
}

TEST_F(CsvDialectTest, ADashReadsStandardInput) {
  const std::string db = NoLoans();
  const Exit e = Pgksi({"import", "--db", db, "MSP", "-", "--delimiter", ";", "--encoding",
                        "latin1"},
                       Dialect(';', false, true));
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.out.find("2 rows from standard input into MSP"), std::string::npos) << e.out;
  EXPECT_EQ(Rows(db, "SELECT EMPLEADO FROM MSP ORDER BY N_PRESTAMO"),
            (std::vector<std::string>{"JOSÉ MUÑOZ", "PEÑA; ÁNGEL"}));
}

TEST_F(CsvDialectTest, ExportRefusesACharacterItsEncodingCannotHoldNamingRowAndColumn) {
  const std::string db = NewFixture();
  // Written by another program: the engine's import holds texts to ISO 8859-1.
  Exec(db, "UPDATE CMP SET DESCRIPCION = 'Seguro 5 €' WHERE CODIGO = 'PRE';"
           "UPDATE CMP SET DESCRIPCION = 'x' || char(133) WHERE CODIGO = 'ANT';");
  const Exit euro = Pgksi({"export", "--db", db, "CMP", "--encoding", "windows-1252"});
  EXPECT_EQ(euro.code, 2);
  EXPECT_NE(euro.err.find("row 1, column DESCRIPCION: U+0085 cannot be written in windows-1252"),
            std::string::npos)
      << euro.err;
  Exec(db, "UPDATE CMP SET DESCRIPCION = 'Anticipo' WHERE CODIGO = 'ANT';");
  const Exit cp1252 = Pgksi({"export", "--db", db, "CMP", "--encoding", "windows-1252"});
  ASSERT_EQ(cp1252.code, 0) << cp1252.err;
  EXPECT_NE(cp1252.out.find(",Seguro 5 \x80,"), std::string::npos) << cp1252.out;
  const Exit latin1 = Pgksi({"export", "--db", db, "CMP", "--encoding", "latin1"});
  EXPECT_EQ(latin1.code, 2);
  EXPECT_NE(latin1.err.find("row 2, column DESCRIPCION: '€' (U+20AC) cannot be written in latin1"),
            std::string::npos)
      << latin1.err;
}

}  // namespace
}  // namespace pgksi::payroll::testing
