// store/audit.h: the audit trail, every write of the command line and the
// service with what became of it.
//
// A write (a run, a post, a reopen, an import, a token added or revoked, a
// setting changed) records one AUDIT row: when, who, through what (the
// command line and its host, or the service and the client's address), what,
// the period and run it concerned, and its outcome. A write that is stored
// records its row in its own transaction, just before the commit, so that
// the row and the change are committed together or not at all
// (RecordAudit). A write that is refused or fails records its row after
// its transaction is rolled back, in a statement of its own
// (RecordUnstoredWrite, and Audited around a write's function). What cannot
// reach the database (it is missing, or another writer holds SQLite's one
// write lock) cannot be recorded in it: the command's own message, or the
// service's log, is then all there is.
//
// AUDIT is append-only: each backend refuses an UPDATE or DELETE of its
// rows (store/schema.h Table::append_only).
#ifndef PGKSI_STORE_AUDIT_H_
#define PGKSI_STORE_AUDIT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/actor.h"

namespace pgksi::payroll {

class Database;

enum class AuditOutcome { kStored, kRefused, kFailed };

// "stored", "refused" or "failed", as AUDIT.OUTCOME holds it.
const char* OutcomeName(AuditOutcome outcome);

struct AuditEntry {
  std::string action{};  // "run", "post", "reopen", "import", "token add", "token revoke", "config"
  std::string period{};  // the period written, "" for none
  std::int64_t run = 0;  // the run stored or posted, 0 for none
  AuditOutcome outcome = AuditOutcome::kStored;
  std::string detail{};  // what was stored, or the refusal's or failure's message
};

// Records `entry` by `actor` in `db`'s open write transaction. Throws Error.
void RecordAudit(Database& db, const Actor& actor, const AuditEntry& entry);

// Records that the write `entry` by `actor` did not store anything because
// of `error`: refused when the error refused the input, failed otherwise,
// with its message. REQUIRES: no transaction is open on `db` (the write's
// was rolled back). Never throws: false when the row could not be recorded
// (the database failed), or was not tried: the error was that the database
// is damaged, of another schema or read-only, a commit whose outcome no
// server could tell (stored, it holds its own row), or another writer's
// lock on SQLite, which the record would wait for too.
bool RecordUnstoredWrite(Database& db, const Actor& actor, AuditEntry entry,
                         const Error& error) noexcept;

// Runs `write`, a write of `entry` by `actor` (none: not audited), which
// records its own stored row; when it throws an Error, records the refusal
// or failure, then throws it on.
template <typename Write>
auto Audited(Database& db, const Actor* actor, const AuditEntry& entry, Write&& write)
    -> decltype(write()) {
  try {
    return write();
  } catch (const Error& e) {
    if (actor != nullptr) RecordUnstoredWrite(db, *actor, entry, e);
    throw;
  }
}

// One row of AUDIT.
struct AuditRow {
  std::int64_t seq = 0;  // its place in the trail, from 1
  std::string at;        // 'YYYY-MM-DDTHH:MM:SSZ'
  std::string who;
  std::string through;  // "cli" or "service"
  std::string address;
  std::string server_role;
  std::string action;
  std::string period;
  std::int64_t run = 0;
  std::string outcome;
  std::string detail;
};

// Which rows ReadAudit returns: all that match every filter given.
struct AuditFilter {
  std::optional<std::string> since;   // AT at or after: 'YYYY-MM-DD' or a full timestamp
  std::optional<std::string> period;  // PERIODO
  std::optional<std::string> who;     // WHO
};

// The rows of the trail that `filter` lets through, oldest first. Throws
// Error(kBadInput) for a `since` that is neither a date nor a timestamp of
// the engine's form; other kinds when the database fails.
std::vector<AuditRow> ReadAudit(Database& db, const AuditFilter& filter);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_AUDIT_H_
