// Shared set-up of the fault and hostile-data tests: pgksi started in the
// background (to be killed, or to meet a lock), and the state of a database
// as a run, a post or an import leaves it, without what differs from one
// run to the next (run IDs and times).
#ifndef PGKSI_TESTS_E2E_FAULT_FIXTURE_H_
#define PGKSI_TESTS_E2E_FAULT_FIXTURE_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {

// bin/pgksi started with `args`, standard input empty, its output to
// `out` and `err`. Returns the child's pid, or -1 when it did not start.
inline pid_t StartPgksi(const std::vector<std::string>& args, const std::string& out,
                        const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string program = BinaryPath("pgksi");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid`: its exit code, or -1 when a signal ended it.
inline int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the file at `path` is in a rollback journal mode by its header
// (bytes 18 and 19: 1 for rollback, 2 for WAL) and has no WAL beside it.
inline bool InItsOwnMode(const std::string& path) {
  std::string header(20, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(header.data(), 20);
  return in.gcount() == 20 && header[18] == 1 && header[19] == 1 &&
         !std::filesystem::exists(path + "-wal");
}

// True once a writer in WAL mode has written pages of its transaction into
// the WAL beside `path` (more than its cache holds, or its commit): the WAL
// is empty until then.
inline bool WalHoldsPages(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path + "-wal", error);
  return !error && size > 0;
}

// The columns that change from one run of the same input to the next: the
// run's ID (and the references to it) and its times, and the time of a post.
inline bool VariesByRun(const std::string& table, const std::string& column) {
  if (table == "RUN") return column == "ID" || column == "STARTED" || column == "FINISHED";
  if (table == "RUN_SHARD") return column == "RUN" || column == "FINISHED";
  if (table == "POST") return column == "POSTED";
  if (table == "IMPORT_LOG") return column == "COMMIT_ID" || column == "IMPORTED";
  return column == "RUN";
}

// Every table of the database at `path`, by name: its rows, sorted, one
// line per row, without the columns that vary by run, and without
// COMMIT_LOG, to which every command that writes adds a row of its own,
// and AUDIT, which records each attempt, stored or not. Opens the file for
// writing, as the next user would, so that a journal left by a killed
// program is rolled back first.
inline std::map<std::string, std::string> TableStates(const std::string& path) {
  std::map<std::string, std::string> states;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return states;
  }
  auto texts = [db](const std::string& sql) {
    std::vector<std::string> lines;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        line += (i ? "|" : "") +
                (text ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
      }
      lines.push_back(line);
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return lines;
  };
  for (const std::string& table :
       texts("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    if (table == "COMMIT_LOG") continue;
    // The audit records each attempt, stored or not (store/audit.h): it is
    // not the payroll's state that a write changes or leaves alone.
    if (table == "AUDIT") continue;
    std::string columns;
    for (const std::string& column :
         texts("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
      if (VariesByRun(table, column)) continue;
      columns += (columns.empty() ? "" : ", ") + ("quote(\"" + column + "\")");
    }
    std::vector<std::string> rows = texts("SELECT " + columns + " FROM \"" + table + "\"");
    std::sort(rows.begin(), rows.end());
    std::string& state = states[table];
    for (const std::string& row : rows) state += row + "\n";
  }
  sqlite3_close(db);
  return states;
}

// The whole of TableStates as one text, for comparing two databases.
inline std::string StateOf(const std::string& path) {
  std::string out;
  for (const auto& [table, rows] : TableStates(path)) out += "== " + table + "\n" + rows;
  return out;
}

// Passes when two states (StateOf) are the same; otherwise shows the first
// line where they differ, not the whole of both.
inline ::testing::AssertionResult SameState(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line == std::string::npos ? 0 : line + 1;
  auto excerpt = [from](const std::string& s) {
    return s.substr(from, std::min<std::size_t>(s.find('\n', from) - from, 200));
  };
  return ::testing::AssertionFailure() << "the states differ at byte " << at << ": got '"
                                       << excerpt(got) << "', want '" << excerpt(want) << "'";
}

}  // namespace pgksi::payroll::testing

#endif  // PGKSI_TESTS_E2E_FAULT_FIXTURE_H_
