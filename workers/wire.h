// workers/wire.h: the messages between `pgksi run --jobs N` and its workers.
//
// Three streams cross between the parent (workers/jobs.h) and a worker
// (workers/worker.h), each in one byte layout whatever the machine:
//
//   chunk instructions  parent -> worker, on the worker's standard input:
//                         version, u32 count, then for each chunk
//                         u32 number, i32 fd, key after, key last
//   chunk outcomes      worker -> parent, one file for each chunk:
//                         version, then records, each starting with its
//                         kind (OutcomeKind below) and the last an end,
//                         stop or error record
//   chunk-done numbers  worker -> parent, on the worker's standard output:
//                         version, then u32 number for each completed chunk
//
// where `version` is the byte kWireVersion, u32/i32/u64 are integers of that
// width in little-endian order, f64 is a double as the u64 of its IEEE-754
// bit pattern (so NaN payloads and negative zero cross unchanged), a text is
// a u32 length and that many bytes (any bytes, NUL included), and a key is a
// u8 0 (none) or 1 followed by a text.
//
// The outcome records:
//   'L' loan    text N_PRESTAMO, text EMPLEADO,
//               u32 count, each problem: text table, key, column, text,
//               u8 called (0 or 1), and when called:
//                 u32 count, each row: text concept, f64 amount, u8 Role,
//                 u32 count, each trace line: text,
//                 u8 flags (1 held back, 2 loan changed, 4 alert),
//                 u32 F_Ult_Int, i32 Per_I, text alert (only with flag 4)
//   'E' end     the chunk's range is done
//   'S' stop    text N_PRESTAMO, text alert, text statement
//   'X' error   u8 ErrorKind, text message
//
// A reader checks the version byte first. A wrong version, a stream that
// ends inside a record and a value out of its range (an unknown kind, role
// or error kind, a flag that is not defined) are each an Error of kind
// kFailure whose text names the stream, what was wrong and at which byte.
#ifndef PGKSI_WORKERS_WIRE_H_
#define PGKSI_WORKERS_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "call/call_loans.h"
#include "call/call_step.h"
#include "input/loan_reader.h"

namespace pgksi::payroll {

// The layout of every stream above; a reader refuses any other.
inline constexpr unsigned char kWireVersion = 1;

// One chunk of a worker: the file descriptor its outcomes go to and its
// range of loans (from the one after `after`, or the first, to `last`, or
// the end).
struct ChunkJob {
  std::uint32_t number = 0;
  std::int32_t fd = -1;
  std::optional<std::string> after, last;
};

enum class OutcomeKind : unsigned char {
  kLoan = 'L',
  kEnd = 'E',
  kStop = 'S',
  kError = 'X',
};

// One loan as a worker saw it: its keys and problems (loan.host is empty),
// and what its call did when it was called.
struct LoanOutcome {
  LoanCase loan;
  std::optional<CallResult> result;
};

// Where a worker stopped at the stop message of a failed ledger query.
using WorkerStop = CallStop;

// How a worker failed.
struct WorkerError {
  ErrorKind kind = ErrorKind::kFailure;
  std::string message;
};

// Encoders. Each appends its bytes to `out`.

// The whole instruction stream, its version byte included.
void EncodeChunkJobs(const std::vector<ChunkJob>& jobs, std::string& out);
// The version byte that starts a chunk's outcomes and the done numbers.
void EncodeVersion(std::string& out);
// A loan record; `result` is null when the loan was not called.
void EncodeLoan(const LoanCase& loan, const CallResult* result, std::string& out);
void EncodeEnd(std::string& out);
void EncodeStop(const WorkerStop& stop, std::string& out);
void EncodeError(ErrorKind kind, std::string_view message, std::string& out);
void EncodeDone(std::uint32_t number, std::string& out);

// Decoders. Each reads from a stream it does not own and names it by
// `stream` in its errors ("the outcomes of chunk 3").

// Reads the instruction stream to its end (bytes after the last chunk are
// not read). Throws Error.
std::vector<ChunkJob> ReadChunkJobs(std::FILE* in, std::string_view stream);

// Reads the records of one chunk's outcomes, checking the version byte
// before the first.
// The bytes of a stream read ahead of its records, a block at a time: the
// next are bytes[at, end).
struct ReadBlock {
  static constexpr std::size_t kSize = 64 * 1024;
  std::string bytes;
  std::size_t at = 0;
  std::size_t end = 0;
};

class OutcomeReader {
 public:
  OutcomeReader(std::FILE* in, std::string stream);

  // Reads the next record into `loan`, `stop` or `error` as its kind says
  // and returns the kind. Throws Error when the stream ends (a complete
  // chunk ends with its end, stop or error record) or is garbled.
  OutcomeKind Next(LoanOutcome& loan, WorkerStop& stop, WorkerError& error);

 private:
  std::FILE* in_;
  std::string stream_;
  std::uint64_t offset_ = 0;
  bool started_ = false;
  ReadBlock block_;  // read ahead of the records
};

// Reads the chunk-done numbers of one worker, checking the version byte
// before the first.
class DoneReader {
 public:
  DoneReader(std::FILE* in, std::string stream);

  // Sets `number` to the next chunk done; false when the stream ends where
  // a number would start (the worker ended: also before the version byte).
  // Throws Error on a wrong version or a number cut short.
  bool Next(std::uint32_t& number);

 private:
  std::FILE* in_;
  std::string stream_;
  std::uint64_t offset_ = 0;
  bool started_ = false;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_WORKERS_WIRE_H_
