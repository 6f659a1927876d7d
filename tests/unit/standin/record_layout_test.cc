// The record tables of pgksi/host_abi.h, which hosts written in C fill the
// buffers by, against host/records.h, which the plug-in reads them by: the
// same fields at the same places, with the same sizes and kinds of value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/records.h"
#include "pgksi/host_abi.h"

namespace {

namespace records = pgksi::records;

struct Row {
  std::string record;  // as in the C table: MSP, ..., TAB_N
  std::string field;
  std::size_t offset;
  std::size_t size;
  int type;
  records::Field plugin;  // the same field in host/records.h
};

// Each C row expands next to the records.h field of the same name, so a
// field that records.h does not have fails to compile.
#define PGK_ROW_(ns, record, field, offset, size, type) \
  Row{#record, #field, offset, size, type, records::ns::field},
#define PGK_MSP_ROW_(...) PGK_ROW_(msp, __VA_ARGS__)
#define PGK_CMP_ROW_(...) PGK_ROW_(cmp, __VA_ARGS__)
#define PGK_CPR_ROW_(...) PGK_ROW_(cpr, __VA_ARGS__)
#define PGK_TNM_ROW_(...) PGK_ROW_(tnm, __VA_ARGS__)
#define PGK_LIB_ROW_(...) PGK_ROW_(lib, __VA_ARGS__)
#define PGK_RRU_ROW_(...) PGK_ROW_(rru, __VA_ARGS__)
#define PGK_TAB_N_ROW_(...) PGK_ROW_(tab_n, __VA_ARGS__)

const std::vector<Row>& CRows() {
  static const std::vector<Row> rows = {
      PGK_MSP_FIELDS(PGK_MSP_ROW_) PGK_CMP_FIELDS(PGK_CMP_ROW_) PGK_CPR_FIELDS(PGK_CPR_ROW_)
          PGK_TNM_FIELDS(PGK_TNM_ROW_) PGK_LIB_FIELDS(PGK_LIB_ROW_) PGK_RRU_FIELDS(PGK_RRU_ROW_)
              PGK_TAB_N_FIELDS(PGK_TAB_N_ROW_)};
  return rows;
}

// The C table of a record holds the rows that PGK_RECORD_FIELDS lists too.
#define PGK_ALL_ROW_(record, field, offset, size, type) #record ":" #field,
const std::set<std::string>& AllRows() {
  static const std::set<std::string> names = {PGK_RECORD_FIELDS(PGK_ALL_ROW_)};
  return names;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every field that host/records.h declares, "RECORD:Field", with the kind of
// value its comment names. The source is read because records.h has no list
// of its fields: a field added there and not to the C header shows here.
std::map<std::string, int> PluginFields() {
  std::ifstream in(PGKSI_SOURCE_DIR "/host/records.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const std::regex ns_re(R"(namespace (\w+) \{)");
  const std::regex field_re(R"(inline constexpr Field (\w+)\{\d+, \d+\};\s*(?://\s*(\S+))?)");
  std::map<std::string, int> fields;
  std::string ns;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, ns_re)) ns = m[1];
    if (!std::regex_search(line, m, field_re)) continue;
    const std::string kind = m[2];
    int type = PGK_TEXT;  // "text:" and "concept code"
    if (kind == "REAL:") type = PGK_REAL;
    if (kind == "LONG:") type = PGK_LONG;
    if (kind == "DATE:") type = PGK_DATE;
    if (ns == "rru") type = PGK_CHARS;  // blank-filled, no terminator
    fields[Upper(ns) + ":" + std::string(m[1])] = type;
  }
  return fields;
}

TEST(RecordLayout, EveryCFieldSitsWhereThePluginReadsIt) {
  for (const Row& row : CRows()) {
    SCOPED_TRACE(row.record + ":" + row.field);
    EXPECT_EQ(row.offset, row.plugin.offset);
    EXPECT_EQ(row.size, row.plugin.width);
  }
}

TEST(RecordLayout, TheCTablesListEveryFieldOfThePluginWithItsType) {
  const std::map<std::string, int> plugin = PluginFields();
  ASSERT_GT(plugin.size(), 20u) << "host/records.h was not read from " PGKSI_SOURCE_DIR;
  std::map<std::string, int> c;
  for (const Row& row : CRows()) c[row.record + ":" + row.field] = row.type;
  EXPECT_EQ(c, plugin);
  std::set<std::string> names;
  for (const auto& [name, type] : c) names.insert(name);
  EXPECT_EQ(AllRows(), names) << "PGK_RECORD_FIELDS leaves out a table";
}

TEST(RecordLayout, SizesFitTheTypesAndTheRecords) {
  const std::map<std::string, std::size_t> record_size = {
      {"MSP", PGK_MSP_RECORD_SIZE}, {"CMP", PGK_CMP_RECORD_SIZE}, {"CPR", PGK_CPR_RECORD_SIZE},
      {"TNM", PGK_TNM_RECORD_SIZE}, {"LIB", PGK_LIB_RECORD_SIZE}, {"RRU", PGK_RRU_RECORD_SIZE},
      {"TAB_N", PGK_GLO_TAB_N_SIZE}};
  std::map<std::string, std::size_t> end;
  std::map<std::string, std::vector<const Row*>> by_record;
  for (const Row& row : CRows()) {
    SCOPED_TRACE(row.record + ":" + row.field);
    switch (row.type) {
      case PGK_REAL: EXPECT_EQ(row.size, sizeof(double)); break;
      case PGK_LONG: EXPECT_EQ(row.size, sizeof(std::int32_t)); break;
      case PGK_DATE: EXPECT_EQ(row.size, sizeof(std::uint32_t)); break;
      case PGK_TEXT: EXPECT_GE(row.size, 2u) << "room for one character and the terminator"; break;
      case PGK_CHARS: EXPECT_GE(row.size, 1u); break;
    }
    end[row.record] = std::max(end[row.record], row.offset + row.size);
    by_record[row.record].push_back(&row);
  }
  EXPECT_EQ(end, record_size) << "a record's size is the end of its last field";
  for (auto& [record, rows] : by_record) {  // no two fields share a byte
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_GE(rows[i]->offset, rows[i - 1]->offset + rows[i - 1]->size)
          << record << ":" << rows[i]->field << " overlaps " << rows[i - 1]->field
          << " or is out of order";
    }
  }
}

// The generated constants are the table's rows.
static_assert(PGK_MSP_Cuota_OFFSET == records::msp::Cuota.offset);
static_assert(PGK_LIB_Marca_SIZE == records::lib::Marca.width);
static_assert(PGK_TAB_N_Valor_OFFSET == records::tab_n::Valor.offset);
static_assert(PGK_CPR_F_Fin_TYPE == PGK_DATE);

// PGK_DATE_PACK is the packing that records.h and the host's dates use: day
// in byte 0, month in byte 1, year in bytes 2 and 3.
TEST(RecordLayout, DatePackMatchesTheFieldBytes) {
  unsigned char record[PGK_CPR_RECORD_SIZE] = {};
  records::WritePackedDate(record, records::cpr::F_Ini, PGK_DATE_PACK(2025, 3, 1));
  const unsigned char* at = record + PGK_CPR_F_Ini_OFFSET;
  EXPECT_EQ(at[0], 1);
  EXPECT_EQ(at[1], 3);
  EXPECT_EQ(at[2] | at[3] << 8, 2025);
  const std::uint32_t packed = records::ReadPackedDate(record, records::cpr::F_Ini);
  EXPECT_EQ(PGK_DATE_YEAR(packed), 2025u);
  EXPECT_EQ(PGK_DATE_MONTH(packed), 3u);
  EXPECT_EQ(PGK_DATE_DAY(packed), 1u);
  EXPECT_EQ(StoreDate(LoadDate(packed)), packed);
  EXPECT_EQ(LoadDate(PGK_DATE_PACK(2025, 3, 1)) - LoadDate(PGK_DATE_PACK(2024, 3, 1)), 365);
}

}  // namespace
