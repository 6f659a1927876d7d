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
#include "payroll/loan_reader.h"
#include "payroll/read_ahead.h"
#include "payroll/validate.h"
#include "workers/wire.h"

namespace pgksi::payroll {
namespace {

// Loans read at a time, as in a run in one process.
constexpr std::size_t kBatch = 256;

// Writes the outcome records of a chunk to the file of the chunk being
// written, which `out` holds.
class OutcomeWriter {
 public:
  explicit OutcomeWriter(std::FILE*& out) : out_(out) {}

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
    std::fwrite(bytes_.data(), 1, bytes_.size(), out_);
    bytes_.clear();
  }

  std::FILE*& out_;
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
  std::string done;
  EncodeVersion(done);
  if (chunks.empty()) return 0;

  static char buffer[1 << 20];
  std::FILE* file = nullptr;
  std::size_t next = 0;  // the chunk being written
  // Opens the file of the chunk being written; false when it cannot be.
  auto open_chunk = [&] {
    file = fdopen(chunks[next].fd, "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "pgksi run-worker: the file of chunk %u cannot be opened: %s\n",
                   chunks[next].number, std::strerror(errno));
      return false;
    }
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    std::string version;
    EncodeVersion(version);
    return std::fwrite(version.data(), 1, version.size(), file) == version.size();
  };
  // Completes the chunk being written and tells the parent; false when
  // either fails (the parent then sees the worker end with exit code 1).
  auto close_chunk = [&] {
    const bool closed = std::fclose(file) == 0;
    if (!closed) {
      // Its folder is full, most often: the run names it.
      std::fprintf(stderr, "pgksi run-worker: the outcomes of chunk %u could not be written: "
                           "%s\n",
                   chunks[next].number, std::strerror(errno));
      file = nullptr;
      return false;  // not told complete: the parent reports this worker's failure
    }
    file = nullptr;
    EncodeDone(chunks[next].number, done);
    const bool told = std::fwrite(done.data(), 1, done.size(), stdout) == done.size() &&
                      std::fflush(stdout) == 0;
    done.clear();
    return closed && told;
  };
  if (!open_chunk()) return 1;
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
    OutcomeWriter out(file);
    if (!ahead) reader.SetRange(chunks[next].after, chunks[next].last);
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
        if (!close_chunk()) throw ChunkFileFailed{};
        if (++next == chunks.size()) return;
        if (!open_chunk()) throw ChunkFileFailed{};
        if (!ahead) reader.SetRange(chunks[next].after, chunks[next].last);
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
      return close_chunk() ? 0 : 1;
    }
    return 0;
  } catch (const ChunkFileFailed&) {
    return 1;
  } catch (const Error& e) {
    if (file == nullptr && (next >= chunks.size() || !open_chunk())) return 1;
    OutcomeWriter(file).Fail(e.kind(), e.what());
  } catch (const std::exception& e) {
    if (file == nullptr && (next >= chunks.size() || !open_chunk())) return 1;
    OutcomeWriter(file).Fail(ErrorKind::kFailure, e.what());
  }
  if (file != nullptr && !close_chunk()) return 1;
  return 0;
}

}  // namespace pgksi::payroll
