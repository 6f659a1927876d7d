/*
 * Turns the JSON text of a case into a Loan, refusing it at the first problem found. ReadCase
 * parses the text and ReadCaseObject sends each top-level key to its reader: record sections are
 * written field by field into byte records by way of the field tables, and the rest goes into the
 * Loan's own members. A reader that meets a bad value throws CaseError with the path of the value,
 * which ReadCase rethrows as Error(kBadInput), so a caller gets a whole Loan or none. Ledger rows
 * are held back until all keys are read, because they may need the loan's own fields.
 */
#include "exchange/case_reader.h"

#include "base/error.h"

#include "base/values.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <utility>

#include "exchange/host_text.h"
#include "exchange/strict_json.h"
#include "base/calendar.h"
#include "host/records.h"
#include "model/fields.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// The first problem found; ReadCase turns it into its error message.
struct CaseError {
  // Already complete: the path and the problem joined by PathMessage.
  std::string message;
};

[[noreturn]] void Fail(std::string_view path, std::string_view problem) {
  throw CaseError{PathMessage(path, problem)};
}

// The default covers the library's separate signed, unsigned and floating number types, which a
// case's writer knows only as numbers.
const char* TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::null: return "null";
    default: return "a number";
  }
}

// `expected` carries its own article, which gives messages such as "expected a number, not a
// string".
void Expect(bool ok, const Json& v, std::string_view path, std::string_view expected) {
  if (!ok) Fail(path, "expected " + std::string(expected) + ", not " + TypeName(v));
}

// ---- Values -----------------------------------------------------------------

double ReadReal(const Json& v, std::string_view path) {
  Expect(v.is_number(), v, path, "a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) Fail(path, "number is not finite");
  return d;
}

// Unsigned is tested first because is_number_integer is true for unsigned values too, and one
// above the signed 64-bit range would turn negative if read as signed. So 2147483648 is compared
// as unsigned and refused, while -2147483648 passes the signed test.
std::int32_t ReadLong(const Json& v, std::string_view path) {
  Expect(v.is_number(), v, path, "an integer");
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  bool in_range;
  if (v.is_number_unsigned()) {
    in_range = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax);
  } else if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    in_range = i >= kMin && i <= kMax;
  } else {
    // A float is measured against the range before it is refused for being a float: 3e9 is
    // reported as out of range, whereas 15.0 passes here and fails the next check.
    double d = v.get<double>();
    in_range = d >= kMin && d <= kMax;
  }
  if (!in_range) {
    Fail(path, v.dump() + " is outside the range of a LONG (-2147483648 to 2147483647)");
  }
  // 15.0 is a float in JSON: a LONG takes the integer 15 only.
  if (v.is_number_float()) Fail(path, "a LONG takes a JSON integer, not " + v.dump());
  return v.get<std::int32_t>();
}

// HostTextFromUtf8 reports a problem by returning its description; an empty return means that
// `host` holds the text.
std::string ReadText(const Json& v, std::string_view path) {
  Expect(v.is_string(), v, path, "a string");
  std::string host;
  std::string problem = HostTextFromUtf8(v.get_ref<const std::string&>(), host);
  if (!problem.empty()) Fail(path, problem);
  return host;
}

std::string ReadText(const Json& v, std::string_view path, std::size_t max_chars) {
  std::string host = ReadText(v, path);
  // The length is taken after conversion to the host's one-byte characters, so an accented letter
  // that is two bytes in UTF-8 counts once.
  if (host.size() > max_chars) {
    Fail(path, "text of " + std::to_string(host.size()) + " characters is longer than the field's " +
                   std::to_string(max_chars));
  }
  return host;
}

// A date "YYYY-MM-DD" of a real day from 1801-01-01 on, as its packed DATE
// value; null and "" are no date (0).
std::uint32_t ReadDate(const Json& v, std::string_view path) {
  if (v.is_null()) return 0;
  Expect(v.is_string(), v, path, "a date \"YYYY-MM-DD\" or null");
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty()) return 0;
  // Used in the messages below. The replace handler keeps dump from throwing on text that is not
  // valid UTF-8.
  const std::string quoted = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  bool form = s.size() == 10 && s[4] == '-' && s[7] == '-';
  // These are the positions of the digits. With all eight checked, std::stoi below cannot throw,
  // nor accept a sign or a blank.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    form = form && s[i] >= '0' && s[i] <= '9';
  }
  if (!form) Fail(path, quoted + " is not a date of the form YYYY-MM-DD");
  const int year = std::stoi(s.substr(0, 4));
  const int month = std::stoi(s.substr(5, 2));
  const int day = std::stoi(s.substr(8, 2));
  // The month is checked before DaysInMonth is called with it. 2025-02-29 fails here because that
  // February has 28 days.
  if (month < 1 || month > 12 || day < 1 || day > calendar::DaysInMonth(year, month)) {
    Fail(path, quoted + " is not a real day");
  }
  if (year < calendar::kFirstYear) Fail(path, quoted + " is before 1801-01-01");
  // The year sits above the low 16 bits, the month in bits 8 to 15 and the day in the low byte:
  // 2025-03-15 becomes 0x07E9030F. Packed dates therefore compare in calendar order, and no real
  // day packs to 0.
  return static_cast<std::uint32_t>(year) << 16 | static_cast<std::uint32_t>(month) << 8 |
         static_cast<std::uint32_t>(day);
}

// ---- Records ----------------------------------------------------------------

// A record's fields as a case gives them, and the article that names the
// record in the message for an unknown key ("a loan has Empleado, ...").
struct RecordLayout {
  const char* article;
  // A reference, so the four constants below only bind to the field tables and read nothing from
  // them during static initialization.
  const RecordFields& fields;
};

const RecordLayout kLoan{"a loan", kMspFields};
const RecordLayout kConcept{"a concept", kCmpFields};
const RecordLayout kPeriod{"a period", kCprFields};
const RecordLayout kPayrollType{"a payroll type", kTnmFields};

// For objects whose keys are not in a field table. A ledger failure, for example, gives "unknown
// key; a ledger failure has error, driver_error".
std::string KnownKeys(const char* article, std::initializer_list<const char*> keys) {
  std::string out = "unknown key; ";
  out += article;
  out += " has ";
  bool first = true;
  for (const char* k : keys) {
    if (!first) out += ", ";
    out += k;
    first = false;
  }
  return out;
}

// The names come from the table that ReadRecord looks keys up in, so the message follows any
// change to the fields.
std::string KnownKeys(const RecordLayout& layout) {
  std::string out = "unknown key; ";
  out += layout.article;
  out += " has ";
  const std::span<const RecordField> fields = layout.fields.fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].key;
  }
  return out;
}

// Writes just the fields that the case names; the others keep the bytes the record had on entry.
// The field's kind decides both which JSON type is accepted and how the value is stored.
template <std::size_t N>
void ReadRecord(const RecordLayout& layout, const Json& v, std::string_view path,
                std::array<unsigned char, N>& record) {
  Expect(v.is_object(), v, path, "an object");
  for (const auto& [key, value] : v.items()) {
    const std::string at = PathKey(path, key);
    const RecordField* field = FindFieldByKey(layout.fields, key);
    // Refused rather than skipped, since a misspelt field would otherwise go unnoticed and leave
    // its old value in the record.
    if (field == nullptr) Fail(at, KnownKeys(layout));
    unsigned char* bytes = record.data();
    switch (field->kind) {
      case ValueKind::kReal:
        rec::WriteReal(bytes, field->field, ReadReal(value, at));
        break;
      case ValueKind::kLong:
        rec::WriteLong(bytes, field->field, ReadLong(value, at));
        break;
      case ValueKind::kDate:
        rec::WritePackedDate(bytes, field->field, ReadDate(value, at));
        break;
      case ValueKind::kText:
        // Text longer than the field is refused by ReadText, so no value is silently shortened.
        rec::WriteText(bytes, field->field, ReadText(value, at, field->chars()));
        break;
    }
  }
}

// ---- Calculation library ------------------------------------------------------

// Concept codes of one object, which must differ as host texts compare them
// (trailing blanks ignored). Keeps the first path of each code.
class ConceptKeys {
 public:
  void Add(const std::string& host_code, const std::string& path) {
    // emplace leaves an existing entry alone, so on a clash it->second is still the path of the
    // first code. "CAP" and "CAP " clash here.
    auto [it, fresh] = seen_.emplace(std::string(TrimTrailingBlanks(host_code)), path);
    if (!fresh) {
      Fail(path, "the same concept code as " + it->second + " once trailing blanks are ignored");
    }
  }

 private:
  std::map<std::string, std::string> seen_;
};

void ReadBalances(const Json& v, Loan& c) {
  Expect(v.is_object(), v, "balances", "an object");
  ConceptKeys codes;
  for (const auto& [key, value] : v.items()) {
    const std::string at = PathKey("balances", key);
    // The key is wrapped as a JSON value so that it passes the same conversion and checks as any
    // other text.
    std::string code = ReadText(Json(key), at);
    codes.Add(code, at);
    // The code is stored with its trailing blanks; they are dropped only for the comparison in
    // ConceptKeys, which took its own copy before this move.
    c.balances.emplace_back(std::move(code), ReadReal(value, at));
  }
}

// Variable names are free, so there is no list of known keys to check against; a name or value is
// refused only when it fails as a host text.
void ReadSystemVariables(const Json& v, Loan& c) {
  Expect(v.is_object(), v, "system_variables", "an object");
  for (const auto& [key, value] : v.items()) {
    const std::string at = PathKey("system_variables", key);
    std::string name = ReadText(Json(key), at);
    c.system_variables.emplace_back(std::move(name), ReadText(value, at));
  }
}

// Flattens the two levels of the JSON into one entry for each concept and variable name. A concept
// with an empty object is checked but adds no entry.
void ReadConceptVariables(const Json& v, Loan& c) {
  Expect(v.is_object(), v, "concept_variables", "an object");
  ConceptKeys codes;
  for (const auto& [concept_key, names] : v.items()) {
    const std::string concept_at = PathKey("concept_variables", concept_key);
    std::string code = ReadText(Json(concept_key), concept_at);
    codes.Add(code, concept_at);
    Expect(names.is_object(), names, concept_at, "an object");
    for (const auto& [key, value] : names.items()) {
      const std::string at = PathKey(concept_at, key);
      std::string name = ReadText(Json(key), at);
      // The code is copied, not moved, because the concept's next variable needs it again.
      c.concept_variables.push_back({code, std::move(name), ReadText(value, at)});
    }
  }
}

// ---- Ledger -------------------------------------------------------------------

struct PendingRow {
  // A ledger row as read, with a note of whether it named its employee and its loan. The flags
  // tell a key that was left out from one given as an empty text, which the entry alone cannot
  // show.
  LedgerEntry entry;
  bool has_empleado = false;
  bool has_n_prestamo = false;
};

PendingRow ReadLedgerRow(const Json& v, std::string_view path) {
  Expect(v.is_object(), v, path, "an object");
  PendingRow row;
  for (const auto& [key, value] : v.items()) {
    const std::string at = PathKey(path, key);
    if (key == "EMPLEADO") {
      row.entry.empleado = ReadText(value, at);
      row.has_empleado = true;
    } else if (key == "N_PRESTAMO") {
      row.entry.n_prestamo = ReadText(value, at);
      row.has_n_prestamo = true;
    } else if (key == "FECHA") {
      std::uint32_t packed = ReadDate(value, at);
      // A null or empty date leaves fecha unset. Otherwise the text goes through its packed form,
      // so only a day that ReadDate accepted is stored.
      if (packed != 0) row.entry.fecha = IsoDateOfPacked(packed);
    } else if (key == "VALOR") {
      row.entry.valor = ReadReal(value, at);
    } else if (key == "APLICADO") {
      row.entry.aplicado = ReadReal(value, at);
    } else if (key == "MARCA") {
      // One character less than the width of the record field, which leaves room for the closing
      // zero.
      row.entry.marca = ReadText(value, at, rec::lib::Marca.width - 1);
    } else {
      Fail(at, KnownKeys("a ledger row",
                         {"EMPLEADO", "N_PRESTAMO", "FECHA", "VALOR", "APLICADO", "MARCA"}));
    }
  }
  return row;
}

// The key's presence is what counts: even an empty object sets ledger_failure, with both texts at
// their defaults.
void ReadLedgerFailure(const Json& v, Loan& c) {
  Expect(v.is_object(), v, "ledger_failure", "an object");
  Loan::Failure failure;
  for (const auto& [key, value] : v.items()) {
    const std::string at = PathKey("ledger_failure", key);
    if (key == "error") {
      failure.error = ReadText(value, at);
    } else if (key == "driver_error") {
      failure.driver_error = ReadText(value, at);
    } else {
      Fail(at, KnownKeys("a ledger failure", {"error", "driver_error"}));
    }
  }
  c.ledger_failure = std::move(failure);
}

AlertAnswer ReadAlertAnswer(const Json& v) {
  Expect(v.is_string(), v, "on_alert", "\"continue\" or \"stop\"");
  const std::string& s = v.get_ref<const std::string&>();
  if (s == "continue") return AlertAnswer::kContinue;
  if (s == "stop") return AlertAnswer::kStop;
  Fail("on_alert", v.dump(-1, ' ', false, Json::error_handler_t::replace) +
                       " is neither \"continue\" nor \"stop\"");
}

Loan ReadCaseObject(const Json& root) {
  if (!root.is_object()) {
    Fail("", std::string("a case is a JSON object, not ") + TypeName(root));
  }
  Loan c;
  std::vector<PendingRow> rows;
  for (const auto& [key, value] : root.items()) {
    // The names of the four record sections come from the field tables, while the remaining keys
    // are spelled out here.
    if (key == kLoan.fields.section) {
      ReadRecord(kLoan, value, key, c.msp);
    } else if (key == kConcept.fields.section) {
      ReadRecord(kConcept, value, key, c.cmp);
    } else if (key == kPeriod.fields.section) {
      ReadRecord(kPeriod, value, key, c.cpr);
    } else if (key == kPayrollType.fields.section) {
      ReadRecord(kPayrollType, value, key, c.tnm);
    } else if (key == "balance") {
      c.balance = ReadReal(value, key);
    } else if (key == "balances") {
      ReadBalances(value, c);
    } else if (key == "system_variables") {
      ReadSystemVariables(value, c);
    } else if (key == "concept_variables") {
      ReadConceptVariables(value, c);
    } else if (key == "ledger") {
      if (value.is_null()) {
        // Null means that the database has no ledger table, whereas an empty array adds no rows
        // and leaves the table in place.
        c.has_ledger_table = false;
        continue;
      }
      Expect(value.is_array(), value, key, "an array of rows or null");
      for (std::size_t i = 0; i < value.size(); ++i) {
        rows.push_back(ReadLedgerRow(value[i], PathIndex(key, i)));
      }
    } else if (key == "ledger_failure") {
      ReadLedgerFailure(value, c);
    } else if (key == "on_alert") {
      c.on_alert = ReadAlertAnswer(value);
    } else {
      Fail(PathKey("", key),
           KnownKeys("a case", {"loan", "concept", "period", "payroll_type", "balance", "balances",
                                "system_variables", "concept_variables", "ledger",
                                "ledger_failure", "on_alert"}));
    }
  }
  // Rows that leave out the employee or the loan belong to the case's loan,
  // whichever order the keys came in.
  const std::string empleado(rec::ReadText(c.msp.data(), rec::msp::Empleado));
  const std::string n_prestamo(rec::ReadText(c.msp.data(), rec::msp::N_Prestamo));
  for (PendingRow& row : rows) {
    // With the loan's employee "E-001", a row without EMPLEADO gets "E-001", but a row with
    // EMPLEADO "" keeps the empty text.
    if (!row.has_empleado) row.entry.empleado = empleado;
    if (!row.has_n_prestamo) row.entry.n_prestamo = n_prestamo;
    c.ledger.push_back(std::move(row.entry));
  }
  return c;
}

}  // namespace

// Both a text that does not parse and a case that is refused end as Error(kBadInput). Running out
// of memory is not translated and reaches the caller as std::bad_alloc.
Loan ReadCase(std::string_view json) {
  std::string error;
  std::optional<Json> root = ParseStrictJson(json, error);
  if (!root) throw Error(ErrorKind::kBadInput, error);
  // Emptied before it goes away, on every path: its destructor would
  // allocate, and end the program when memory is short (strict_json.h).
  struct Dismantle {
    // Refers to the tree inside `root`. Since `dismantle` is declared after `root`, it is
    // destroyed first, while the tree still exists.
    Json& json;
    ~Dismantle() { DismantleJson(json); }
  } dismantle{*root};
  try {
    return ReadCaseObject(*root);
  } catch (const CaseError& e) {
    throw Error(ErrorKind::kBadInput, e.message);
  }
}

}  // namespace pgksi::payroll
