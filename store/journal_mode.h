// store/journal_mode.h: the WAL mode that a run or a post keeps while it
// writes, and the file's own journal mode given back afterwards.
//
// Other connections read the database while a run or a post writes it: the
// worker processes of a run with --jobs, and reading commands (export,
// case, periods) started meanwhile. In a rollback journal mode a writer
// whose cache spills takes the exclusive lock until it commits, and every
// reader waits out its busy timeout and fails; in WAL mode readers see the
// database as last committed and never wait. So the writer switches to WAL
// for its transaction. Before it switches, it notes the file's own mode in
// META (the row kMetaJournalModeToRestore), committed, so that a file left
// in WAL mode by a killed writer is put back by the next command that writes
// to it (Database::Open calls RestoreNotedJournalMode). Leaving WAL mode
// needs the only connection to the file: while another one has it open, or
// while the disk is too full to checkpoint, the note stays for a later
// command.
//
// These are the store's own: a write Transaction sets them up from its
// WriteOptions (store/database.h), WalWhileWriting for a write in bulk whose
// readers never wait (a run, a post, a reopen), ReadersWhileWriting for any
// other write whose readers never wait (a reopen that only marks a period
// open), CacheWhileWriting for a write that asks for a page cache of a size.
#ifndef PGKSI_STORE_JOURNAL_MODE_H_
#define PGKSI_STORE_JOURNAL_MODE_H_

#include <cstdio>
#include <string>

namespace pgksi::payroll {

class Database;

// Puts a file left in WAL mode by a run with workers back in the mode its
// note names, and removes the note. Returns true when the file is in its
// own mode (or holds no note); false when it cannot be done now (another
// connection has the file open, or the disk is full): the note then stays.
// Never throws and never waits for other connections. REQUIRES: `db` is
// open for writing, no transaction open.
bool RestoreNotedJournalMode(Database& db);

// For the length of a writing run or post, keeps `db` in WAL mode.
class WalWhileWriting {
 public:
  // When `needed` and the file is not in WAL mode of its own, notes its
  // mode in META and switches it to WAL. Throws Error when either fails
  // (the note is then removed). A failed Restore is told on `messages`, as
  // a warning of the command `command` ("run", "post").
  WalWhileWriting(Database& db, bool needed, std::FILE* messages, const char* command = "run");
  // Restores, as Restore.
  ~WalWhileWriting();
  WalWhileWriting(const WalWhileWriting&) = delete;
  WalWhileWriting& operator=(const WalWhileWriting&) = delete;

  // The work is committed: a failed Restore then says that it is stored.
  void RunStored() { stored_ = true; }

  // Checkpoints the WAL into the file, gives the file its mode back and
  // removes the note. When that fails, tells on `messages` what state the
  // file is in and what to do; the note stays. Never throws. REQUIRES: no
  // transaction is open and no worker is left.
  void Restore();

 private:
  // Restore, once switched_ is cleared; may throw std::bad_alloc.
  void RestoreOrTell();


  Database& db_;
  std::FILE* messages_;
  const char* command_;
  std::string previous_;  // the mode to give back
  bool switched_ = false;
  bool stored_ = false;
};

// For the length of a small write in a rollback journal mode, lets
// reading commands read while it writes (a run writes in WAL mode instead,
// WalWhileWriting, which keeps its memory flat however many loans it
// stores). Such a writer whose cache fills up
// spills its pages into the file, which takes the exclusive lock until it
// commits: every reader meanwhile waits out its busy timeout and fails. So
// the writer keeps its pages in memory until the commit (SQLite's
// cache_spill off), holding only the lock that other writers respect; the
// commit takes the exclusive lock for as long as writing the pages out
// takes, which readers wait for. What is written, the journal and what a
// kill leaves are as in any transaction. In WAL mode (the file's own, or
// kept for --jobs) a spill goes to the WAL and readers never wait: nothing
// is changed. The cost is memory: the pages the transaction changed, held
// until it commits.
//
// Posts and reopens once held their changes so, and their memory grew with
// the loans (353 MB at 300,000): they write in bulk now, as a run does.
class ReadersWhileWriting {
 public:
  // When `needed` and the file is not in WAL mode, turns spilling off.
  // Never throws. REQUIRES: no transaction open.
  ReadersWhileWriting(Database& db, bool needed);
  // Turns spilling back on.
  ~ReadersWhileWriting();
  ReadersWhileWriting(const ReadersWhileWriting&) = delete;
  ReadersWhileWriting& operator=(const ReadersWhileWriting&) = delete;

 private:
  Database& db_;
  bool changed_ = false;
};

// For the length of a write, gives an SQLite connection a page cache of
// `kib` KiB (PRAGMA cache_size), and its own size back afterwards. Other
// backends, and `kib` 0, are left as they are. Never throws.
class CacheWhileWriting {
 public:
  CacheWhileWriting(Database& db, int kib);
  ~CacheWhileWriting();
  CacheWhileWriting(const CacheWhileWriting&) = delete;
  CacheWhileWriting& operator=(const CacheWhileWriting&) = delete;

 private:
  Database& db_;
  long long previous_ = 0;  // PRAGMA cache_size as it was
  bool changed_ = false;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_JOURNAL_MODE_H_
