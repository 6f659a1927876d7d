/*
 * Keeps one connection's periods and money format between schedules and drops both when the data
 * version moves. Sync comes first in each schedule, since Periods and Money rely on the state it
 * leaves.
 */
#include "schedule/schedule_tables.h"

#include "store/data_version.h"
#include "store/meta.h"

namespace pgksi::payroll {

void ScheduleTables::Sync(Database& db) {
  const std::optional<std::int64_t> version = DataVersion(db);
  if (version && keeping_ && *version == version_) return;
  periods_.clear();
  money_.reset();
  keeping_ = version.has_value();
  version_ = version.value_or(0);
}

const TypePeriods& ScheduleTables::Periods(Database& db, LoanCaseReader& reader,
                                           const std::string& type,
                                           const std::optional<std::string>& from,
                                           const std::string& loan) {
  if (!keeping_) {
    // The returned reference holds only until the next unkept call overwrites this slot.
    unkept_periods_ = ReadTypePeriods(db, reader, type, from, loan);
    return *unkept_periods_;
  }
  auto key = std::make_pair(type, from);
  if (auto kept = periods_.find(key); kept != periods_.end()) return kept->second;
  // Read before the clear, so that a throw leaves the kept entries alone.
  TypePeriods read = ReadTypePeriods(db, reader, type, from, loan);
  if (periods_.size() >= kMostKept) periods_.clear();
  return periods_.emplace(std::move(key), std::move(read)).first->second;
}

const MoneyFormat& ScheduleTables::Money(Database& db) {
  if (!keeping_ || !money_) money_ = ReadMoneyFormat(db);
  return *money_;
}

}  // namespace pgksi::payroll
