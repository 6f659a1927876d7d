#include "workers/worker.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "base/error.h"
#include "call/call_loans.h"
#include "input/loan_reader.h"
#include "input/read_ahead.h"
#include "input/validate.h"
#include "workers/wire.h"

namespace pgksi::payroll {
namespace {

// Loans read at a time, as in a run in one process.
constexpr std::size_t kBatch = 256;

// The files of a worker's chunks, written one after another: each opened
// with the wire's version, filled with the chunk's outcomes, closed, and
// then told complete to the parent on standard output (whose stream begins
// with the version too).
class ChunkFiles {
 public:
  explicit ChunkFiles(const std::vector<ChunkJob>& chunks) : chunks_(chunks) {}
  ChunkFiles(const ChunkFiles&) = delete;
  ChunkFiles& operator=(const ChunkFiles&) = delete;

  // The chunk being written, from 0; the number of chunks once all are.
  std::size_t current() const { return next_; }
  const ChunkJob& chunk() const { return chunks_[next_]; }
  bool all_written() const { return next_ >= chunks_.size(); }
  void Advance() { ++next_; }
  // The file of the current chunk, or null between two chunks.
  std::FILE* file() const { return file_; }

  // Opens the file of the current chunk; false when it cannot be.
  bool Open() {
    file_ = fdopen(chunks_[next_].fd, "wb");
    if (file_ == nullptr) {
      std::fprintf(stderr, "pgksi run-worker: the file of chunk %u cannot be opened: %s\n",
                   chunks_[next_].number, std::strerror(errno));
      return false;
    }
    std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
    std::string version;
    EncodeVersion(version);
    return std::fwrite(version.data(), 1, version.size(), file_) == version.size();
  }

  // Completes the current chunk's file and tells the parent; false when
  // either fails (the parent then sees the worker end with exit code 1).
  bool Close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
      // Its folder is full, most often: the run names it.
      std::fprintf(stderr,
                   "pgksi run-worker: the outcomes of chunk %u could not be written: %s\n",
                   chunks_[next_].number, std::strerror(errno));
      return false;  // not told complete: the parent reports this worker's failure
    }
    std::string done;
    if (!told_any_) EncodeVersion(done);
    told_any_ = true;
    EncodeDone(chunks_[next_].number, done);
    return std::fwrite(done.data(), 1, done.size(), stdout) == done.size() &&
           std::fflush(stdout) == 0;
  }

 private:
  static inline char buffer_[1 << 20];
  const std::vector<ChunkJob>& chunks_;
  std::size_t next_ = 0;
  std::FILE* file_ = nullptr;
  bool told_any_ = false;
};

// Writes the outcome records of a chunk to the file of the chunk being
// written.
class OutcomeWriter {
 public:
  explicit OutcomeWriter(const ChunkFiles& files) : files_(files) {}

  void Loan(const LoanCase& loan, const CallResult* result) {
    EncodeLoan(loan, result, bytes_);
    Flush();
  }
  void End() {
    EncodeEnd(bytes_);
    Flush();
  }
  void Stop(const WorkerStop& stop) {
    EncodeStop(stop, bytes_);
    Flush();
  }
  void Fail(ErrorKind kind, std::string_view message) {
    EncodeError(kind, message, bytes_);
    Flush();
  }

 private:
  // A failed write shows when the file is closed.
  void Flush() {
    std::fwrite(bytes_.data(), 1, bytes_.size(), files_.file());
    bytes_.clear();
  }

  const ChunkFiles& files_;
  std::string bytes_;
};

// A chunk's file could not be completed or the next one opened: the worker
// has told why on standard error and ends with exit code 1.
struct ChunkFileFailed {};

}  // namespace

int RunWorker(const WorkerOptions& options) {
  std::vector<ChunkJob> chunks;
  try {
    chunks = ReadChunkJobs(stdin, "the chunk instructions on standard input");
  } catch (const Error& e) {
    std::fprintf(stderr, "pgksi run-worker: %s\n", e.what());
    return 1;
  }
  if (chunks.empty()) return 0;
  ChunkFiles files(chunks);
  if (!files.Open()) return 1;
  try {
    Database db = Database::Open(options.db_path, {.mode = OpenMode::kRead});
    Transaction transaction(db, Transaction::Kind::kRead);
    LoanCaseReader reader(db);
    const PeriodCase period = reader.ReadPeriod(options.period);

    auto answer = [&](std::string_view, std::string_view, std::string_view) {
      return options.continue_on_query_error ? standin::AlertPolicy::kContinue
                                             : standin::AlertPolicy::kStop;
    };
    CallStep step(db, options.pgksi, answer, options.ledger);

    // The chunks' loans, read ahead of the calls where the run allows it.
    std::optional<ReadAhead> ahead;
    if (options.read_ahead) {
      std::vector<LoanRange> ranges;
      for (const ChunkJob& chunk : chunks) ranges.push_back({chunk.after, chunk.last, 0});
      ahead.emplace(options.db_path, period, std::move(ranges), kBatch);
    }
    // The chunks one after the other, as one run of calls: after a bad loan
    // a run that is to be refused only checks, in the chunks after too.
    OutcomeWriter out(files);
    if (!ahead) reader.SetRange(files.chunk().after, files.chunk().last);
    auto next_batch = [&](std::vector<LoanCase>& batch) {
      for (;;) {
        if (ahead) {
          ahead->Next(batch);
        } else {
          reader.NextLoans(period, /*ledger=*/true, kBatch, batch);
        }
        if (!batch.empty()) return;
        // The chunk is complete; the next one, if any, goes to its own file.
        out.End();
        if (!files.Close()) throw ChunkFileFailed{};
        files.Advance();
        if (files.all_written()) return;
        if (!files.Open()) throw ChunkFileFailed{};
        if (!ahead) reader.SetRange(files.chunk().after, files.chunk().last);
      }
    };
    CalledLoans outcomes;
    outcomes.seen = [&out](const LoanCase& loan, const CallResult* result) {
      out.Loan(loan, result);
    };
    if (const std::optional<CallStop> stop =
            CallLoans(step, next_batch, options.skip_invalid, outcomes)) {
      // The parent ends the run; the worker only tells where it stopped.
      out.Stop(*stop);
      return files.Close() ? 0 : 1;
    }
    return 0;
  } catch (const ChunkFileFailed&) {
    return 1;
  } catch (const Error& e) {
    if (files.file() == nullptr && (files.all_written() || !files.Open())) return 1;
    OutcomeWriter(files).Fail(e.kind(), e.what());
  } catch (const std::exception& e) {
    if (files.file() == nullptr && (files.all_written() || !files.Open())) return 1;
    OutcomeWriter(files).Fail(ErrorKind::kFailure, e.what());
  }
  if (files.file() != nullptr && !files.Close()) return 1;
  return 0;
}

}  // namespace pgksi::payroll
