// store/run_rows.h: the RESULT and TRACE rows of a run that its workers
// store themselves, for the run to copy in bulk.
//
// With --jobs, the parent process alone writes the run, in its one write
// transaction. Writing each row with a statement of its own is most of what
// the parent does, and it bounds the run however many workers calculate.
// Where the backend offers it (SQLite does: OffersRunRowFiles), each worker
// therefore also writes the rows of the loans it calls into a file of its
// own (a RunRowsWriter), chunk by chunk, each row under its chunk's number
// and its place in the chunk. The parent still reads every outcome from the
// worker (for its counts, messages and the CSV copy) and writes everything
// else as before, but it copies the rows: at the end, in its transaction,
// one statement a chunk and table, in the order of the chunks, with the run,
// the period and the SEQ that it would have written itself. The stored run
// is the same, in one transaction, with its rows in the same order.
//
// The files are made empty by the parent, made readable on its connection
// (AttachRunRowFiles) before the workers start, and removed from their
// folder by the workers once they have them open: a run that is killed
// leaves none behind (unless killed in the moment between).
//
// A backend that offers no such files (OffersRunRowFiles false, the
// default of store/backend.h) keeps the parent writing every row.
#ifndef PGKSI_STORE_RUN_ROWS_H_
#define PGKSI_STORE_RUN_ROWS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pgksi::payroll {

class Database;

// A chunk's rows in a row file, and where they go in the run: their SEQ are
// result_base + 1, ... and trace_base + 1, ... in their order in the chunk.
struct RunRowsChunk {
  std::size_t file = 0;  // the index of its row file
  std::uint32_t chunk = 0;
  std::int64_t result_base = 0;
  std::int64_t trace_base = 0;
};

// A worker's row file. Texts are UTF-8, as they are stored.
class RunRowsWriter {
 public:
  // Opens the (empty) file at `path`, makes its tables and removes the path
  // from its folder. Throws Error naming the file.
  explicit RunRowsWriter(const std::string& path);
  ~RunRowsWriter();
  RunRowsWriter(const RunRowsWriter&) = delete;
  RunRowsWriter& operator=(const RunRowsWriter&) = delete;

  // The rows from now on are chunk `chunk`'s, counted from its first.
  void BeginChunk(std::uint32_t chunk);
  void AddResult(std::string_view empleado, std::string_view n_prestamo,
                 std::string_view concepto, double valor, std::string_view rol);
  void AddTrace(std::string_view n_prestamo, std::string_view texto);
  // Makes the chunk's rows readable by the parent. Throws Error.
  void EndChunk();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `db` can copy rows from `files` row files (false for a backend
// that cannot, or for more files than it can read at once).
bool OffersRunRowFiles(Database& db, std::size_t files);

// Makes the new, empty row files at `paths` readable on `db`'s connection,
// until its transaction ends. Throws Error. REQUIRES: OffersRunRowFiles;
// `db` holds its write transaction.
void AttachRunRowFiles(Database& db, const std::vector<std::string>& paths);

// Copies the RESULT and TRACE rows of `chunks`, in their order, from the
// attached row files into the run `run` of `period`. Throws Error.
void CopyRunRows(Database& db, std::int64_t run, std::string_view period,
                 const std::vector<RunRowsChunk>& chunks);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_RUN_ROWS_H_
