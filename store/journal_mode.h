// store/journal_mode.h: the WAL mode that a run with workers keeps while
// they read, and the file's own journal mode given back afterwards.
//
// Worker processes read the database while the run writes it, which needs
// WAL mode. Before it switches, the run notes the file's own mode in META
// (the row kMetaJournalModeToRestore), committed, so that a file left in WAL
// mode by a killed run is put back by the next command that writes to it
// (Database::Open calls RestoreNotedJournalMode). Leaving WAL mode needs the
// only connection to the file: while another one has it open, or while the
// disk is too full to checkpoint, the note stays for a later command.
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

// For the length of a run with workers, keeps `db` in WAL mode.
class WalWhileWorkers {
 public:
  // When `needed` and the file is not in WAL mode of its own, notes its
  // mode in META and switches it to WAL. Throws Error when either fails
  // (the note is then removed). A failed Restore is told on `messages`.
  WalWhileWorkers(Database& db, bool needed, std::FILE* messages);
  // Restores, as Restore.
  ~WalWhileWorkers();
  WalWhileWorkers(const WalWhileWorkers&) = delete;
  WalWhileWorkers& operator=(const WalWhileWorkers&) = delete;

  // The run is committed: a failed Restore then says that it is stored.
  void RunStored() { stored_ = true; }

  // Checkpoints the WAL into the file, gives the file its mode back and
  // removes the note. When that fails, tells on `messages` what state the
  // file is in and what to do; the note stays. Never throws. REQUIRES: no
  // transaction is open and no worker is left.
  void Restore();

 private:
  Database& db_;
  std::FILE* messages_;
  std::string previous_;  // the mode to give back
  bool switched_ = false;
  bool stored_ = false;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_JOURNAL_MODE_H_
