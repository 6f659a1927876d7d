#include "input/validate.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/calendar.h"
#include "base/utf8.h"
#include "base/values.h"
#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

const char* StorageName(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
      return "a whole number";
    case ValueType::kReal:
      return "a real number";
    case ValueType::kText:
      return "a text";
    case ValueType::kBlob:
      return "a blob";
    default:
      return "nothing";
  }
}

// The value as a message shows it.
std::string Shown(const Value& value) {
  switch (value.type) {
    case ValueType::kInteger:
      return std::to_string(value.integer);
    case ValueType::kReal:
      if (std::isnan(value.real)) return "NaN";
      if (std::isinf(value.real)) return value.real > 0 ? "infinity" : "-infinity";
      return FormatReal(value.real);
    case ValueType::kText:
      return Quoted(value.text);
    default:
      return StorageName(value.type);
  }
}

// True for 'YYYY-MM-DD' of a real calendar day before 1801.
bool IsEarlyDay(const std::string& t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  const int year = std::stoi(t.substr(0, 4));
  const int month = std::stoi(t.substr(5, 2));
  const int day = std::stoi(t.substr(8, 2));
  return year < calendar::kFirstYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= calendar::DaysInMonth(year, month);
}

}  // namespace

std::string Problem::Message() const {
  std::string out = table + " " + key;
  if (!column.empty()) out += " " + column;
  return out + ": " + text;
}

RowCheck::RowCheck(std::vector<Problem>& problems, std::string table, std::string key)
    : problems_(problems),
      first_(problems.size()),
      table_(std::move(table)),
      key_(std::move(key)) {}

void RowCheck::Add(const char* column, std::string text) {
  problems_.push_back(Problem{table_, key_, column, std::move(text)});
}

void RowCheck::WrongType(const Value& value, const char* column, const char* wanted) {
  if (value.is_null()) {
    Add(column, std::string("is empty; it needs ") + wanted);
  } else {
    Add(column, Shown(value) + " is " + StorageName(value.type) + ", not " + wanted);
  }
}

std::string RowCheck::Text(const Value& value, const char* column, int width, bool nullable) {
  if (value.is_null() && nullable) return {};
  if (value.type != ValueType::kText) {
    WrongType(value, column, "a text");
    return {};
  }
  // Converted once; only a text that fails is looked at again, for the
  // message (HostTextProblem finds exactly these faults).
  std::string host;
  if (latin1::FromUtf8(value.text, host) && host.find('\0') == std::string::npos &&
      (width <= 0 || host.size() <= static_cast<std::size_t>(width))) {
    return host;
  }
  Add(column, Quoted(value.text) + " " + HostTextProblem(value.text, width));
  return {};
}

double RowCheck::Real(const Value& value, const char* column, bool nullable) {
  if (value.is_null() && nullable) return 0;
  if (value.type == ValueType::kInteger) return static_cast<double>(value.integer);
  if (value.type != ValueType::kReal) {
    WrongType(value, column, "a number");
    return 0;
  }
  if (!std::isfinite(value.real)) {
    Add(column, Shown(value) + " is not a finite number");
    return 0;
  }
  return value.real;
}

std::int32_t RowCheck::Long(const Value& value, const char* column) {
  if (value.type != ValueType::kInteger) {
    WrongType(value, column, "a whole number");
    return 0;
  }
  if (value.integer < std::numeric_limits<std::int32_t>::min() ||
      value.integer > std::numeric_limits<std::int32_t>::max()) {
    Add(column, Shown(value) + " is outside the range of a LONG (-2147483648 to 2147483647)");
    return 0;
  }
  return static_cast<std::int32_t>(value.integer);
}

std::uint32_t RowCheck::Date(const Value& value, const char* column, bool nullable) {
  if (value.is_null() && nullable) return 0;
  if (value.type != ValueType::kText) {
    WrongType(value, column, "a date 'YYYY-MM-DD'");
    return 0;
  }
  const std::int64_t serial = ParseIsoDate(value.text);
  if (serial <= 0) {
    Add(column, Quoted(value.text) + (IsEarlyDay(value.text)
                                          ? " is before 1801-01-01, the first day a host date holds"
                                          : " is not a calendar date"));
    return 0;
  }
  // The text is then 'YYYY-MM-DD' of that very day: its fields pack as
  // they stand.
  const std::string& t = value.text;
  auto digits = [&t](std::size_t pos, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + static_cast<std::uint32_t>(t[i] - '0');
    return v;
  };
  return digits(0, 4) << 16 | digits(5, 2) << 8 | digits(8, 2);
}

}  // namespace pgksi::payroll
