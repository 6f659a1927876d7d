// The field tables against the two layouts they tie together: the host
// records as the plug-in reads them (host/records.h), and the tables of the
// payroll database (store/schema.h).
#include "model/fields.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/schema.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// Written out by hand and not derived from the tables under test, so that a field dropped from a
// table or given the wrong kind shows up as a difference.
struct Expected {
  rec::Field field;
  ValueKind kind;
};

// The fields of each record that the plug-in touches, with the kind that the
// calculation reads them as (host/views.h).
const std::vector<Expected> kMsp = {
    {rec::msp::Empleado, ValueKind::kText},   {rec::msp::N_Prestamo, ValueKind::kText},
    {rec::msp::F_Inicio, ValueKind::kDate},   {rec::msp::Valor, ValueKind::kReal},
    {rec::msp::Amortizacion, ValueKind::kLong}, {rec::msp::Tp_Cuota, ValueKind::kText},
    {rec::msp::Tasa, ValueKind::kReal},       {rec::msp::Per_I, ValueKind::kLong},
    {rec::msp::F_Ult_Dscto, ValueKind::kDate}, {rec::msp::F_Ult_Int, ValueKind::kDate},
    {rec::msp::Cuota, ValueKind::kReal},      {rec::msp::Tasa_Seg, ValueKind::kReal},
    {rec::msp::Base_Int, ValueKind::kText},
};
const std::vector<Expected> kCmp = {
    {rec::cmp::Cpt_Capital, ValueKind::kText}, {rec::cmp::Cpt_Interes, ValueKind::kText},
    {rec::cmp::Excluido, ValueKind::kReal},    {rec::cmp::Cpt_Seguro, ValueKind::kText},
    {rec::cmp::Tope_Seg, ValueKind::kReal},
};
const std::vector<Expected> kCpr = {
    {rec::cpr::F_Ini, ValueKind::kDate},
    {rec::cpr::F_Fin, ValueKind::kDate},
};
// Dias is a real here, so the width check below wants 8 bytes for it, where a kLong would take 4.
const std::vector<Expected> kTnm = {
    {rec::tnm::Div_Seg, ValueKind::kReal},
    {rec::tnm::Fac_Seg, ValueKind::kReal},
    {rec::tnm::Dias, ValueKind::kReal},
};

// The references avoid copies; what they name must outlive kCases, as objects at namespace scope
// do.
struct Case {
  const RecordFields& table;
  const std::vector<Expected>& expected;
  std::size_t record_size;  // from the host interface
};

// The number of entries is also compared with the sections in kAllRecordFields, so a record added
// to only one of the two lists fails a test.
const Case kCases[] = {
    {kMspFields, kMsp, PGK_MSP_RECORD_SIZE},
    {kCmpFields, kCmp, PGK_CMP_RECORD_SIZE},
    {kCprFields, kCpr, PGK_CPR_RECORD_SIZE},
    {kTnmFields, kTnm, PGK_TNM_RECORD_SIZE},
};

// Equal counts, together with each expected field found exactly once, leave no room for an extra
// entry in the table.
TEST(FieldsTest, EveryRecordFieldOnceWithItsKind) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.table.record);
    EXPECT_EQ(c.table.size, c.record_size);
    EXPECT_EQ(c.table.fields.size(), c.expected.size());
    for (const Expected& e : c.expected) {
      SCOPED_TRACE("field at offset " + std::to_string(e.field.offset));
      int found = 0;
      for (const RecordField& f : c.table.fields) {
        // Place and width identify a field; the kind is checked apart, so that a wrong kind is
        // reported with the field's key instead of as a missing field.
        if (f.field.offset == e.field.offset && f.field.width == e.field.width) {
          ++found;
          EXPECT_EQ(f.kind, e.kind) << f.key;
        }
      }
      // 0 means the field is missing or has another width, 2 that it is listed twice.
      EXPECT_EQ(found, 1);
    }
  }
}

TEST(FieldsTest, FieldsFitTheirKindAndTheRecordWithoutOverlap) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.table.record);
    std::vector<rec::Field> places;
    for (const RecordField& f : c.table.fields) {
      SCOPED_TRACE(f.key);
      // There is no default, so a new kind needs its own case here or its width goes unchecked.
      switch (f.kind) {
        case ValueKind::kReal: EXPECT_EQ(f.field.width, 8u); break;
        case ValueKind::kLong:
        case ValueKind::kDate: EXPECT_EQ(f.field.width, 4u); break;
        case ValueKind::kText: EXPECT_GE(f.field.width, 2u); break;
      }
      // A field may end exactly at the end of the record, but not past it.
      EXPECT_LE(f.field.offset + f.field.width, c.record_size);
      places.push_back(f.field);
    }
    // Once sorted by offset, comparing neighbours is enough to rule out every overlap. After a
    // field at 0 of width 8, the next may start at 8 or later, but not at 6; gaps are allowed.
    std::sort(places.begin(), places.end(),
              [](rec::Field a, rec::Field b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < places.size(); ++i) {
      EXPECT_LE(places[i - 1].offset + places[i - 1].width, places[i].offset)
          << "fields at " << places[i - 1].offset << " and " << places[i].offset << " overlap";
    }
  }
}

TEST(FieldsTest, KeysAndSectionsAreDistinctAndFoundByKey) {
  std::set<std::string> sections;
  for (const RecordFields* table : kAllRecordFields) {
    SCOPED_TRACE(table->record);
    EXPECT_TRUE(sections.insert(table->section).second);
    std::set<std::string> keys;
    for (const RecordField& f : table->fields) {
      EXPECT_TRUE(keys.insert(f.key).second) << f.key;
      // Compares addresses: the lookup has to return the table's own entry, not an equal copy,
      // which is why the loop takes f by reference.
      EXPECT_EQ(FindFieldByKey(*table, f.key), &f);
    }
    // Keys compare exactly, as the case reader takes them.
    EXPECT_EQ(FindFieldByKey(*table, "empleado"), nullptr);
    EXPECT_EQ(FindFieldByKey(*table, ""), nullptr);
  }
  EXPECT_EQ(sections.size(), std::size(kCases));
}

TEST(FieldsTest, ColumnsExistInTheStoreWithMatchingTypes) {
  for (const RecordFields* table : kAllRecordFields) {
    SCOPED_TRACE(table->record);
    const Table* store = FindTable(table->record);
    // ASSERT ends the test here because the pointer is dereferenced below.
    ASSERT_NE(store, nullptr);
    std::set<std::string> columns;
    for (const RecordField& f : table->fields) {
      // A field without a column has no counterpart in the store to compare.
      if (f.column == nullptr) continue;
      SCOPED_TRACE(f.column);
      // Two fields of one record must not share a column.
      EXPECT_TRUE(columns.insert(f.column).second);
      const Column* column = FindColumn(*store, f.column);
      ASSERT_NE(column, nullptr);
      EXPECT_STREQ(column->name, f.column);  // spelled as the schema spells it
      switch (f.kind) {
        case ValueKind::kText:
          EXPECT_EQ(column->type, ColumnType::kText);
          // The schema width is compared with the field's chars(), not with its width in bytes in
          // the record. Only text has its width checked.
          EXPECT_EQ(column->width, static_cast<int>(f.chars()));
          break;
        case ValueKind::kReal: EXPECT_EQ(column->type, ColumnType::kReal); break;
        case ValueKind::kLong: EXPECT_EQ(column->type, ColumnType::kInteger); break;
        case ValueKind::kDate: EXPECT_EQ(column->type, ColumnType::kDate); break;
      }
    }
  }
}

}  // namespace
}  // namespace pgksi::payroll
