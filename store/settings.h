// store/settings.h: the payroll's settings that `pgksi config` shows and
// changes, kept in META.
//
//   four-eyes  on: nobody who stored a run (or a shard of it) may post it
//              (posting/four_eyes.h); off (the default): anyone may.
#ifndef PGKSI_STORE_SETTINGS_H_
#define PGKSI_STORE_SETTINGS_H_

#include <string>

namespace pgksi::payroll {

class Database;
struct Actor;

// The name of the four-eyes setting, as `pgksi config` takes it.
inline constexpr const char* kFourEyesSetting = "four-eyes";

// Whether the four-eyes rule is on (META four_eyes is 'on'); off when the
// row is missing. Throws Error(kBadInput) for a value other than on or off.
bool FourEyes(Database& db);

// Turns the four-eyes rule on or off, in a write transaction of its own
// that records the change in the audit (store/audit.h) by `actor`. Throws
// Error.
void SetFourEyes(Database& db, bool on, const Actor& actor);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_SETTINGS_H_
