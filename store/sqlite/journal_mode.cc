#include "store/journal_mode.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "store/database.h"
#include "base/error.h"
#include "store/schema.h"
#include "store/sqlite/connection.h"

namespace pgksi::payroll {
namespace {

// The modes a file may be given back: those of SQLite but WAL. Only these
// are put into a PRAGMA.
bool IsNonWalMode(std::string_view mode) {
  return mode == "delete" || mode == "truncate" || mode == "persist" || mode == "memory" ||
         mode == "off";
}

// The first column of the first row of `sql`, or "" with `rc` set to the
// SQLite error. Never throws.
std::string FirstText(sqlite3* db, const char* sql, int& rc) {
  sqlite3_stmt* stmt = nullptr;
  std::string text;
  rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      if (t != nullptr) text = reinterpret_cast<const char*>(t);
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    } else {
      rc = sqlite3_extended_errcode(db);
    }
  }
  sqlite3_finalize(stmt);
  return text;
}

std::string CurrentMode(sqlite3* db) {
  int rc = SQLITE_OK;
  return FirstText(db, "PRAGMA journal_mode", rc);
}

std::string NotedMode(sqlite3* db) {
  int rc = SQLITE_OK;
  const std::string sql = std::string("SELECT VALOR FROM META WHERE NOMBRE = '") +
                          kMetaJournalModeToRestore + "'";
  return FirstText(db, sql.c_str(), rc);
}

int WriteNote(sqlite3* db, const std::string& mode) {
  const std::string sql = std::string("INSERT OR REPLACE INTO META (NOMBRE, VALOR) VALUES ('") +
                          kMetaJournalModeToRestore + "', '" + mode + "')";
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

int RemoveNote(sqlite3* db) {
  const std::string sql =
      std::string("DELETE FROM META WHERE NOMBRE = '") + kMetaJournalModeToRestore + "'";
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Checkpoints the whole WAL into the file and leaves WAL mode for `mode`.
// Returns SQLITE_OK, or the error that stopped it (SQLITE_BUSY when
// another connection keeps it from completing).
int LeaveWal(sqlite3* db, const std::string& mode) {
  int rc = SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    // Its row: whether a reader or writer kept it from completing, then
    // the frames of the WAL and those checkpointed.
    if (rc == SQLITE_ROW) rc = sqlite3_column_int(stmt, 0) != 0 ? SQLITE_BUSY : SQLITE_OK;
    else rc = sqlite3_extended_errcode(db);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return rc;
  const std::string sql = "PRAGMA journal_mode = " + mode;
  const std::string now = FirstText(db, sql.c_str(), rc);
  if (rc != SQLITE_OK) return rc;
  return now == mode ? SQLITE_OK : SQLITE_BUSY;
}

bool DiskFull(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_FULL) return true;
  const int e = sqlite3_system_errno(db);
  return (rc & 0xff) == SQLITE_IOERR && (e == ENOSPC || e == EDQUOT);
}

}  // namespace

bool RestoreNotedJournalMode(Database& db) {
  SqliteConnection* sqlite = SqliteConnectionOf(db);
  return sqlite == nullptr || RestoreNotedJournalMode(*sqlite);
}

// Removes the rollback journal that a writer killed before it wrote to the
// file leaves (a run or post keeps its pages in memory until it commits:
// ReadersWhileWriting): its header was never completed, so SQLite takes it
// for no hot journal and leaves it. Under the write lock no other writer
// has a journal of its own, and a hot one was rolled back when the lock was
// taken, so one still there is such a stale one. Never throws; does not
// wait for another writer.
void RemoveStaleJournal(SqliteConnection& db) {
  const std::string journal = db.path() + "-journal";
  if (access(journal.c_str(), F_OK) != 0) return;
  sqlite3* raw = db.handle();
  sqlite3_busy_timeout(raw, 0);
  if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    unlink(journal.c_str());
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(raw, db.busy_timeout_ms());
}

bool RestoreNotedJournalMode(SqliteConnection& db) {
  sqlite3* raw = db.handle();
  RemoveStaleJournal(db);
  const std::string noted = NotedMode(raw);
  if (noted.empty()) return true;
  if (CurrentMode(raw) == "wal") {
    if (!IsNonWalMode(noted)) return false;  // not a note of ours: left alone
    // Another connection open keeps it from leaving WAL mode: that one may
    // be a run still reading with its workers, which is not waited for.
    sqlite3_busy_timeout(raw, 0);
    const int rc = LeaveWal(raw, noted);
    sqlite3_busy_timeout(raw, db.busy_timeout_ms());
    if (rc != SQLITE_OK) return false;
  }
  // In its own mode: the note is done with. Should it not be removed (a full
  // disk), it is harmless and the next run with workers replaces it.
  RemoveNote(raw);
  return true;
}

void RemoveDatabaseFile(const std::string& path) {
  unlink(path.c_str());
  unlink((path + "-journal").c_str());
}

void SqliteConnection::LoadInBulk() {
  // The file is thrown away if the load does not finish, so it needs no
  // journal on disk and no syncs until the end; its rows refer to rows of
  // the same load.
  Exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; "
       "PRAGMA cache_size = -65536; PRAGMA foreign_keys = OFF");
}

WalWhileWriting::WalWhileWriting(Database& db, bool needed, std::FILE* messages,
                                 const char* command)
    : db_(db), messages_(messages), command_(command) {
  // Other backends have no journal mode of SQLite's to keep.
  SqliteConnection* sqlite = needed ? SqliteConnectionOf(db) : nullptr;
  if (sqlite == nullptr) return;
  sqlite3* raw = sqlite->handle();
  const std::string current = CurrentMode(raw);
  if (current == "wal") {
    // Either the file's own mode, or left by a writer that is still at work
    // (or its workers reading) or could not give it back: then its note names the mode to return to.
    const std::string noted = NotedMode(raw);
    if (!IsNonWalMode(noted)) return;
    previous_ = noted;
    switched_ = true;
    return;
  }
  if (!IsNonWalMode(current)) {
    throw Error(ErrorKind::kFailure, db.path() + ": its journal mode cannot be read ('" +
                                         current + "'), so it could not be restored after "
                                         "the " + command_);
  }
  previous_ = current;
  int rc = WriteNote(raw, previous_);
  if (rc != SQLITE_OK) sqlite->Fail(rc, "noting the journal mode to restore afterwards");
  int mode_rc = SQLITE_OK;
  const std::string now = FirstText(raw, "PRAGMA journal_mode = WAL", mode_rc);
  if (mode_rc != SQLITE_OK || now != "wal") {
    RemoveNote(raw);
    if (mode_rc != SQLITE_OK) sqlite->Fail(mode_rc, "switching to WAL mode while writing");
    throw Error(ErrorKind::kFailure,
                db.path() + ": the database cannot be put in WAL mode, which lets readers "
                            "(and the workers of --jobs) read while the " +
                    std::string(command_) + " writes");
  }
  switched_ = true;
  // A write command that opened the file between the note and the switch
  // may have taken the note for a stale one: it must be there in WAL mode.
  if (NotedMode(raw) != previous_) {
    rc = WriteNote(raw, previous_);
    if (rc != SQLITE_OK) {
      Restore();
      sqlite->Fail(rc, "noting the journal mode to restore afterwards");
    }
  }
}

ReadersWhileWriting::ReadersWhileWriting(Database& db, bool needed) : db_(db) {
  SqliteConnection* sqlite = needed ? SqliteConnectionOf(db) : nullptr;
  if (sqlite == nullptr || CurrentMode(sqlite->handle()) == "wal") return;
  changed_ = sqlite3_exec(sqlite->handle(), "PRAGMA cache_spill = OFF", nullptr, nullptr,
                          nullptr) == SQLITE_OK;
  // Without spilling, the page cache fills with the changed pages and would
  // drop the pages the run reads again and again: the run then reads them
  // from the file's memory map instead, as fast as from the cache, while only
  // the changed pages stay in the process's own memory.
  if (changed_) {
    sqlite3_exec(sqlite->handle(), "PRAGMA mmap_size = 2147418112", nullptr, nullptr, nullptr);
  }
}

ReadersWhileWriting::~ReadersWhileWriting() {
  if (!changed_) return;
  sqlite3_exec(SqliteConnectionOf(db_)->handle(), "PRAGMA cache_spill = ON", nullptr, nullptr,
               nullptr);
  sqlite3_exec(SqliteConnectionOf(db_)->handle(), "PRAGMA mmap_size = 0", nullptr, nullptr,
               nullptr);
}

CacheWhileWriting::CacheWhileWriting(Database& db, int kib) : db_(db) {
  SqliteConnection* sqlite = kib > 0 ? SqliteConnectionOf(db) : nullptr;
  if (sqlite == nullptr) return;
  // Nothing here allocates but SQLite, which says so by its result: this
  // runs where memory may be short, and its destructor must not throw.
  sqlite3* raw = sqlite->handle();
  sqlite3_stmt* stmt = nullptr;
  bool read = sqlite3_prepare_v2(raw, "PRAGMA cache_size", -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_ROW;
  const sqlite3_int64 previous = read ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (!read) return;
  char set[64];
  std::snprintf(set, sizeof set, "PRAGMA cache_size = -%d", kib);
  if (sqlite3_exec(raw, set, nullptr, nullptr, nullptr) == SQLITE_OK) {
    previous_ = previous;
    changed_ = true;
  }
}

CacheWhileWriting::~CacheWhileWriting() {
  if (!changed_) return;
  char set[64];
  std::snprintf(set, sizeof set, "PRAGMA cache_size = %lld", static_cast<long long>(previous_));
  sqlite3_exec(SqliteConnectionOf(db_)->handle(), set, nullptr, nullptr, nullptr);
}

WalWhileWriting::~WalWhileWriting() { Restore(); }

void WalWhileWriting::Restore() {
  if (!switched_) return;
  switched_ = false;
  // Out of memory (the texts below, the statements' own) is told, not
  // thrown: Restore runs from the destructor, when a run fails too.
  try {
    RestoreOrTell();
  } catch (const std::bad_alloc&) {
    std::fprintf(messages_,
                 "pgksi %s: warning: %s may stay in WAL mode instead of its journal mode, "
                 "because memory ran out: the next pgksi command that writes to it (run, "
                 "post, import) puts it back.\n",
                 command_, db_.path().c_str());
    std::fflush(messages_);
  }
}

void WalWhileWriting::RestoreOrTell() {
  sqlite3* raw = SqliteConnectionOf(db_)->handle();  // switched_: an SQLite one
  const int rc = LeaveWal(raw, previous_);
  if (rc == SQLITE_OK) {
    RemoveNote(raw);  // left in META should the disk be full: harmless
    return;
  }
  const std::string& file = db_.path();
  std::string because;
  std::string then;
  const bool full = DiskFull(raw, rc);
  if (full) {
    because = "the disk is full";
    then = "free space, then any pgksi command that writes to it (run, post, import) puts it "
           "back";
  } else if ((rc & 0xff) == SQLITE_IOERR && sqlite3_system_errno(raw) == EFBIG) {
    because = "a file would pass the file-size limit of the process (ulimit -f)";
    then = "any pgksi command that writes to it (run, post, import) under a larger limit "
           "puts it back";
  } else if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
    because = "another connection has it open";
    then = "the next pgksi command that writes to it (run, post, import) while no other "
           "connection has it open puts it back";
  } else {
    because = std::string("SQLite failed: ") + sqlite3_errstr(rc);
    then = "any pgksi command that writes to it (run, post, import) tries again";
  }
  if (stored_) {
    std::fprintf(messages_,
                 "pgksi %s: warning: the %s is stored, but %s stays in WAL mode (the %s's "
                 "rows are in %s-wal) instead of its journal mode '%s', because %s: %s. Until "
                 "then copy or move %s-wal with it.\n",
                 command_, command_, file.c_str(), command_, file.c_str(), previous_.c_str(),
                 because.c_str(), then.c_str(), file.c_str());
  } else {
    std::fprintf(messages_,
                 "pgksi %s: warning: %s stays in WAL mode (with %s-wal and %s-shm beside it) "
                 "instead of its journal mode '%s', because %s: %s. Its content is "
                 "intact%s.\n",
                 command_, file.c_str(), file.c_str(), file.c_str(), previous_.c_str(), because.c_str(),
                 then.c_str(), full ? ", but reading it needs room for those files" : "");
  }
  std::fflush(messages_);
}

}  // namespace pgksi::payroll
