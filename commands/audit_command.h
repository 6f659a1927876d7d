// commands/audit_command.h: `pgksi audit`, the audit trail of a payroll's
// writes (store/audit.h), as text for a terminal or as JSON; the service
// answers GET /api/v1/audit with the same JSON.
#ifndef PGKSI_COMMANDS_AUDIT_COMMAND_H_
#define PGKSI_COMMANDS_AUDIT_COMMAND_H_

#include <string>
#include <vector>

#include "store/audit.h"
#include "store/database.h"

namespace pgksi::payroll {

struct AuditRequest {
  std::string db;  // the payroll database: a file or a connection text
  AuditFilter filter;
};

// The rows of the trail that the filter lets through, oldest first, the
// database opened for reading. Throws Error as ReadAudit does, and kBadInput
// for a database that is missing or of another schema.
std::vector<AuditRow> AuditCommand(const AuditRequest& request);
// The same on the connection `db`, which a front end keeps open.
std::vector<AuditRow> AuditCommand(Database& db, const AuditFilter& filter);

// {"audit": [{"seq", "at", "who", "through", "address", "server_role",
// "action", "period", "run", "outcome", "detail"}, ...]}, one line ending
// with a newline. `run` is null for a write of no run, `period` for one of
// no period.
std::string AuditJson(const std::vector<AuditRow>& rows);

// One line a row under a header line, aligned, for a terminal; the detail
// last, as it is.
std::string FormatAudit(const std::vector<AuditRow>& rows);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_AUDIT_COMMAND_H_
