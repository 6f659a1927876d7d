// store/meta.h: the settings and counters that META keeps beside the schema.
#ifndef PGKSI_STORE_META_H_
#define PGKSI_STORE_META_H_

#include <cstdint>
#include <string>

#include "base/money.h"

namespace pgksi::payroll {

class Database;

// The payroll's change count (META change_count): how many imports, posts
// and reopens have changed its data. 0 when the row is missing.
std::int64_t ChangeCount(Database& db);

// Advances the change count by one and returns the new count. Runs in the
// caller's write transaction, so that it counts only a change that commits.
std::int64_t AdvanceChangeCount(Database& db);

// The currency's minor units (META money_decimals): the decimals that posting
// keeps balances in. kDefaultMoneyDecimals when the row is missing; throws
// Error(kBadInput) when it is not a whole number from 0 to 6.
int MoneyDecimals(Database& db);

// The payroll's currency (META currency), as stored; empty when the row is
// missing. `pgksi check` tells a code that is not one of ISO 4217's form or
// whose minor units differ from money_decimals (input/checks.h).
std::string Currency(Database& db);

// How the payroll's money is shown: MoneyDecimals and Currency.
MoneyFormat ReadMoneyFormat(Database& db);

// Sets META money_decimals to money.decimals and META currency to
// money.currency (empty: no currency row), in the caller's write
// transaction.
void SetMoneyFormat(Database& db, const MoneyFormat& money);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_META_H_
