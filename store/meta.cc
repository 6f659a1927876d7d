/*
 * Reads and writes the META rows for the change count and the money format, each value kept as
 * text under its name. The readers share one lookup that tells a missing row from a stored one, so
 * a missing row gives a default while a malformed number throws. The writers insert a row or
 * replace its value, and begin no transaction themselves.
 */
#include "store/meta.h"

#include <optional>
#include <string>

#include "base/error.h"
#include "base/values.h"
#include "store/database.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

// The META row `name`, or none.
std::optional<std::string> MetaValue(Database& db, const char* name) {
  Statement s(db, "SELECT VALOR FROM META WHERE NOMBRE = ?1");
  s.BindText(1, name);
  if (!s.Step()) return std::nullopt;
  // Copied, because the statement that holds the text ends with this function.
  return std::string(s.Text(0));
}

}  // namespace

std::int64_t ChangeCount(Database& db) {
  const std::optional<std::string> value = MetaValue(db, kMetaChangeCount);
  if (!value) return 0;
  std::int32_t count = 0;
  if (!ParseLong(*value, count) || count < 0) {
    throw Error(ErrorKind::kBadInput, db.path() + ": META " + kMetaChangeCount + " is '" +
                                          *value + "', not a count of changes");
  }
  return count;
}

std::int64_t AdvanceChangeCount(Database& db) {
  // A malformed count throws here, before anything is written. With no row, next is 1 and the
  // statement below inserts it; with '41' stored, it becomes '42'.
  const std::int64_t next = ChangeCount(db) + 1;
  Statement s(db, "INSERT INTO META (NOMBRE, VALOR) VALUES (?1, ?2) "
                  "ON CONFLICT (NOMBRE) DO UPDATE SET VALOR = excluded.VALOR");
  s.BindText(1, kMetaChangeCount).BindText(2, std::to_string(next));
  s.Step();
  return next;
}

int MoneyDecimals(Database& db) {
  const std::optional<std::string> value = MetaValue(db, kMetaMoneyDecimals);
  if (!value) return kDefaultMoneyDecimals;
  std::int32_t decimals = 0;
  if (!ParseLong(*value, decimals) || decimals < 0 || decimals > 6) {
    throw Error(ErrorKind::kBadInput, db.path() + ": META " + kMetaMoneyDecimals + " is '" +
                                          *value + "', not a number of decimals from 0 to 6");
  }
  return decimals;
}

std::string Currency(Database& db) {
  return MetaValue(db, kMetaCurrency).value_or("");
}

MoneyFormat ReadMoneyFormat(Database& db) {
  return MoneyFormat{MoneyDecimals(db), Currency(db)};
}

void SetMoneyFormat(Database& db, const MoneyFormat& money) {
  Statement set(db, "INSERT INTO META (NOMBRE, VALOR) VALUES (?1, ?2) "
                    "ON CONFLICT (NOMBRE) DO UPDATE SET VALOR = excluded.VALOR");
  set.BindText(1, kMetaMoneyDecimals).BindText(2, std::to_string(money.decimals));
  set.Step();
  // No currency is kept as no row, which Currency reads back as empty; deleting a row that is not
  // there changes nothing.
  if (money.currency.empty()) {
    Statement drop(db, "DELETE FROM META WHERE NOMBRE = ?1");
    drop.BindText(1, kMetaCurrency);
    drop.Step();
  } else {
    // The statement has already run for the decimals, so it is reset before it takes new values.
    set.Reset();
    set.BindText(1, kMetaCurrency).BindText(2, money.currency);
    set.Step();
  }
}

}  // namespace pgksi::payroll
