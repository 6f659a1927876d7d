// serve/audit_json.h: the audit trail (store/audit.h) as `pgksi audit`
// prints it and the service answers it.
#ifndef PGKSI_SERVE_AUDIT_JSON_H_
#define PGKSI_SERVE_AUDIT_JSON_H_

#include <string>
#include <vector>

#include "store/audit.h"

namespace pgksi::serve {

// {"audit": [{"seq", "at", "who", "through", "address", "server_role",
// "action", "period", "run", "outcome", "detail"}, ...]}, one line ending
// with a newline. `run` is null for a write of no run, `period` for one of
// no period.
std::string AuditJson(const std::vector<payroll::AuditRow>& rows);

// One line a row under a header line, aligned, for a terminal; the detail
// last, as it is.
std::string FormatAudit(const std::vector<payroll::AuditRow>& rows);

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_AUDIT_JSON_H_
