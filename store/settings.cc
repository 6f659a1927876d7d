/*
 * Reads and writes the one META row that holds the four-eyes rule, as the text 'on' or 'off'; the
 * write shares a transaction with its audit record.
 */
#include "store/settings.h"

#include <string>

#include "base/error.h"
#include "store/audit.h"
#include "store/database.h"
#include "store/schema.h"

namespace pgksi::payroll {

bool FourEyes(Database& db) {
  Statement s(db, "SELECT VALOR FROM META WHERE NOMBRE = ?1");
  s.BindText(1, kMetaFourEyes);
  if (!s.Step()) return false;
  const std::string value(s.Text(0));
  // The match is exact, so 'ON' or 'on ' reaches the throw below instead of passing for off.
  if (value == "on") return true;
  if (value == "off") return false;
  throw Error(ErrorKind::kBadInput, db.path() + ": META " + kMetaFourEyes + " is '" + value +
                                        "', neither on nor off (pgksi config " +
                                        kFourEyesSetting + " on|off sets it)");
}

void SetFourEyes(Database& db, bool on, const Actor& actor) {
  const AuditEntry entry{.action = "config",
                         .detail = std::string(kFourEyesSetting) + (on ? " on" : " off")};
  Audited(db, &actor, entry, [&] {
    Transaction transaction(db);
    // An upsert, because the row may be missing, which FourEyes reads as off.
    Statement set(db,
                  "INSERT INTO META (NOMBRE, VALOR) VALUES (?1, ?2) "
                  "ON CONFLICT (NOMBRE) DO UPDATE SET VALOR = excluded.VALOR");
    set.BindText(1, kMetaFourEyes).BindText(2, on ? "on" : "off");
    set.Step();
    // Must come before Commit, so that the setting and its audit record are stored together or not
    // at all.
    RecordAudit(db, actor, entry);
    transaction.Commit(std::string("config ") + entry.detail);
  });
}

}  // namespace pgksi::payroll
