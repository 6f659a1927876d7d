// store/commit_log.h: the marker that every write transaction stores of
// itself, by which a commit whose reply was lost is found out.
//
// A write transaction commits by one request to the database. On a server,
// the connection may be lost after the request has left and before its
// reply has come back (a network fault, a failover at that moment): the
// server may then have committed or not, and the client cannot tell from
// its side. So every write transaction (Transaction of a write kind, on a
// database of schema version 5 or later) draws a marker, 32 random
// hexadecimal digits, and stores it in a COMMIT_LOG row (store/schema.h)
// just before it commits, in the same transaction: the row is there exactly
// when the transaction committed.
//
// When the backend reports the reply lost (Connection::CommitReplyLost),
// Transaction::Commit has it connect again by the same connection text
// (which after a failover reaches the promoted server) and look for the
// marker (Connection::FindCommit):
//   - found: the commit stands; Commit returns as after any commit, and the
//     command line notes how it came to know (base/work_stored.h);
//   - not found: nothing of the transaction is stored, and Commit throws
//     Error(kFailure) saying so;
//   - no server reached, or none could tell, after a few tries: Commit
//     throws Error(kOutcomeUnknown), whose message says how to see what the
//     database holds. Only then is the outcome told as unknown.
// A transaction or its server-side ID is not what is looked for: a server
// promoted after a failover may have given the same ID to another
// transaction. On SQLite a commit is local and its outcome always known;
// the row is written all the same, so that both databases hold the same
// schema and the same log.
#ifndef PGKSI_STORE_COMMIT_LOG_H_
#define PGKSI_STORE_COMMIT_LOG_H_

#include <string>
#include <string_view>

namespace pgksi::payroll {

class Database;

// A new marker: 16 bytes from the kernel's random source (getrandom(2)), as
// 32 lower-case hexadecimal digits. Throws Error(kFailure) when the kernel
// gives none.
std::string NewCommitMarker();

// The name of the operating system's user that runs pgksi as its login
// gives it ($USER, else $LOGNAME, else "uid N" with the user's number), with
// every byte that is not printable ASCII shown as '?': what the logs keep
// as BY_USER.
std::string OsUserName();

// Adds the COMMIT_LOG row of `marker` for the write transaction that `db`
// holds, saying that `command` ("import MSP", "post of period 'P1'")
// commits it now, by OsUserName(). Throws Error.
void WriteCommitMarker(Database& db, const std::string& marker, std::string_view command);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_COMMIT_LOG_H_
