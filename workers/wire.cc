#include "workers/wire.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace pgksi::payroll {
namespace {

// The flags byte of a called loan.
constexpr unsigned char kHeldBack = 1;
constexpr unsigned char kLoanChanged = 2;
constexpr unsigned char kAlert = 4;

// Texts are read in pieces of this size at most, so that a garbled length
// fails at the end of the stream instead of asking for gigabytes.
constexpr std::size_t kTextPiece = 64 * 1024;
// Elements reserved at most before they are read, for the same reason.
constexpr std::uint32_t kReserve = 1024;

void PutU8(unsigned char v, std::string& out) { out.push_back(static_cast<char>(v)); }

// Shifting, rather than copying memory, makes the bytes the same on any machine: 300 goes out as
// 44, 1, 0, 0.
void PutU32(std::uint32_t v, std::string& out) {
  for (int shift = 0; shift < 32; shift += 8) PutU8(static_cast<unsigned char>(v >> shift), out);
}

void PutU64(std::uint64_t v, std::string& out) {
  for (int shift = 0; shift < 64; shift += 8) PutU8(static_cast<unsigned char>(v >> shift), out);
}

// A negative value crosses as its two's complement bits: -1 is four bytes of 255, and I32 turns
// them back into -1.
void PutI32(std::int32_t v, std::string& out) { PutU32(static_cast<std::uint32_t>(v), out); }

void PutF64(double v, std::string& out) { PutU64(std::bit_cast<std::uint64_t>(v), out); }

void PutText(std::string_view s, std::string& out) {
  PutU32(static_cast<std::uint32_t>(s.size()), out);
  out.append(s);
}

// The flag keeps an absent key apart from an empty one, which is flag 1 and a length of 0.
void PutKey(const std::optional<std::string>& key, std::string& out) {
  PutU8(key ? 1 : 0, out);
  if (key) PutText(*key, out);
}

// Reads the values of one stream, counting its bytes for the errors.
//
// Given a block (wire.h), it reads the file a block at a time into it and
// takes the values from there: the parent of a run reads two million values
// an outcome file, and stdio's locking and calls for each were a sixth of
// its time. Only for a file that is complete when read (a chunk's outcomes):
// a pipe that is polled for its next value must be read as it comes.
class Source {
 public:
  Source(std::FILE* in, std::string_view stream, std::uint64_t& offset,
         ReadBlock* block = nullptr)
      : in_(in), stream_(stream), offset_(offset), block_(block) {}

  // Throws the Error that `what` went wrong, after `offset_` bytes.
  [[noreturn]] void Fail(std::string_view what) const {
    throw Error(ErrorKind::kFailure, std::string(stream_) + ": " + std::string(what) +
                                         " (" + std::to_string(offset_) + " bytes in)");
  }

  // True when the stream ends here.
  bool AtEnd() {
    if (block_ != nullptr) return block_->at == block_->end && !Refill();
    const int c = std::getc(in_);
    if (c == EOF) return true;
    std::ungetc(c, in_);
    return false;
  }

  void Bytes(char* to, std::size_t n) {
    if (block_ != nullptr) {
      while (n > 0) {
        if (block_->at == block_->end && !Refill()) Fail("ends part-way through a record");
        const std::size_t take = std::min(n, block_->end - block_->at);
        std::memcpy(to, block_->bytes.data() + block_->at, take);
        block_->at += take;
        offset_ += take;
        to += take;
        n -= take;
      }
      return;
    }
    const std::size_t got = n == 0 ? 0 : std::fread(to, 1, n, in_);
    offset_ += got;
    if (got != n) Fail("ends part-way through a record");
  }

  unsigned char U8() {
    char c = 0;
    Bytes(&c, 1);
    return static_cast<unsigned char>(c);
  }

  std::uint32_t U32() { return LittleEndian<std::uint32_t>(); }
  std::uint64_t U64() { return LittleEndian<std::uint64_t>(); }

  // An unsigned integer of sizeof(T) bytes, least significant first.
  template <typename T>
  T LittleEndian() {
    unsigned char b[sizeof(T)];
    Bytes(reinterpret_cast<char*>(b), sizeof b);
    T v = 0;
    // Starts at the most significant byte, the last one read. For 44, 1, 0, 0 the value goes 0, 0,
    // 1, then 1 * 256 + 44 = 300.
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) v = static_cast<T>(v << 8 | b[i]);
    return v;
  }

  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

  double F64() { return std::bit_cast<double>(U64()); }

  void Text(std::string& s) {
    const std::uint32_t n = U32();
    s.clear();
    // A text of 150000 bytes is read as 65536, 65536 and 18928. If the stream ends early, Bytes
    // throws with at most one piece allocated in vain.
    while (s.size() < n) {
      const std::size_t at = s.size();
      s.resize(at + std::min<std::size_t>(n - at, kTextPiece));
      Bytes(s.data() + at, s.size() - at);
    }
  }

  void Key(std::optional<std::string>& key) {
    const unsigned char given = U8();
    if (given > 1) Fail("a key flag of " + std::to_string(given) + " (0 or 1 expected)");
    key.reset();
    if (given == 1) Text(key.emplace());
  }

  // Reads and checks the version byte that starts the stream.
  void Version() {
    if (AtEnd()) Fail("is empty, without its version byte");
    const unsigned char v = U8();
    if (v != kWireVersion) {
      Fail("wire format version " + std::to_string(v) + ", expected " +
           std::to_string(kWireVersion));
    }
  }

 private:
  // Reads the next block into the block; false at the end of the file.
  bool Refill() {
    block_->bytes.resize(ReadBlock::kSize);  // once: its size stays
    block_->end = std::fread(block_->bytes.data(), 1, ReadBlock::kSize, in_);
    block_->at = 0;
    return block_->end > 0;
  }

  std::FILE* in_;
  std::string_view stream_;
  std::uint64_t& offset_;
  ReadBlock* block_;
};

// Reads `count` elements with `one`, growing `v` only as they are read.
template <typename T, typename F>
void ReadEach(Source& in, std::vector<T>& v, F one) {
  const std::uint32_t count = in.U32();
  v.clear();
  v.reserve(std::min(count, kReserve));
  // The element is added first and filled in place. The reference holds only until the next one is
  // added, since the vector may then move: a count of 5000 reserves 1024 and grows from there.
  for (std::uint32_t i = 0; i < count; ++i) one(v.emplace_back());
}

void ReadLoan(Source& in, LoanOutcome& outcome) {
  // The rows and trace of the loan read before into `outcome` are done
  // with; their vectors keep their room for this loan's (the parent reads
  // a loan after another into one outcome).
  std::vector<CallResult::Row> rows;
  std::vector<std::string> trace;
  if (outcome.result) {
    rows = std::move(outcome.result->rows);
    trace = std::move(outcome.result->trace);
  }
  outcome = LoanOutcome{};
  LoanCase& loan = outcome.loan;
  in.Text(loan.n_prestamo);
  in.Text(loan.empleado);
  ReadEach(in, loan.problems, [&](Problem& p) {
    in.Text(p.table);
    in.Text(p.key);
    in.Text(p.column);
    in.Text(p.text);
  });
  const unsigned char called = in.U8();
  if (called > 1) in.Fail("a called flag of " + std::to_string(called) + " (0 or 1 expected)");
  if (called == 0) return;
  CallResult& r = outcome.result.emplace();
  r.rows = std::move(rows);
  r.trace = std::move(trace);
  ReadEach(in, r.rows, [&](CallResult::Row& row) {
    in.Text(row.concept_code);
    row.amount = in.F64();
    const unsigned char role = in.U8();
    if (role > static_cast<unsigned char>(Role::kInsurance)) {
      in.Fail("a result row of role " + std::to_string(role));
    }
    row.role = static_cast<Role>(role);
  });
  ReadEach(in, r.trace, [&](std::string& line) { in.Text(line); });
  const unsigned char flags = in.U8();
  if ((flags & ~(kHeldBack | kLoanChanged | kAlert)) != 0) {
    in.Fail("loan flags " + std::to_string(flags));
  }
  r.held_back = (flags & kHeldBack) != 0;
  r.loan_changed = (flags & kLoanChanged) != 0;
  r.f_ult_int = in.U32();
  r.per_i = in.I32();
  if ((flags & kAlert) != 0) in.Text(r.alert.emplace());
}

}  // namespace

void EncodeChunkJobs(const std::vector<ChunkJob>& jobs, std::string& out) {
  EncodeVersion(out);
  PutU32(static_cast<std::uint32_t>(jobs.size()), out);
  for (const ChunkJob& job : jobs) {
    PutU32(job.number, out);
    PutI32(job.fd, out);
    PutKey(job.after, out);
    PutKey(job.last, out);
  }
}

void EncodeVersion(std::string& out) { PutU8(kWireVersion, out); }

void EncodeLoan(const LoanCase& loan, const CallResult* result, std::string& out) {
  PutU8(static_cast<unsigned char>(OutcomeKind::kLoan), out);
  PutText(loan.n_prestamo, out);
  PutText(loan.empleado, out);
  PutU32(static_cast<std::uint32_t>(loan.problems.size()), out);
  for (const Problem& p : loan.problems) {
    PutText(p.table, out);
    PutText(p.key, out);
    PutText(p.column, out);
    PutText(p.text, out);
  }
  PutU8(result != nullptr ? 1 : 0, out);
  if (result == nullptr) return;
  PutU32(static_cast<std::uint32_t>(result->rows.size()), out);
  for (const CallResult::Row& row : result->rows) {
    PutText(row.concept_code, out);
    PutF64(row.amount, out);
    PutU8(static_cast<unsigned char>(row.role), out);
  }
  PutU32(static_cast<std::uint32_t>(result->trace.size()), out);
  for (const std::string& line : result->trace) PutText(line, out);
  // The alert flag tells that an alert is present, not that it has text: an empty one still sets
  // the flag and is written below with length 0.
  PutU8(static_cast<unsigned char>((result->held_back ? kHeldBack : 0) |
                                   (result->loan_changed ? kLoanChanged : 0) |
                                   (result->alert ? kAlert : 0)),
        out);
  PutU32(result->f_ult_int, out);
  PutI32(result->per_i, out);
  if (result->alert) PutText(*result->alert, out);
}

void EncodeEnd(std::string& out) { PutU8(static_cast<unsigned char>(OutcomeKind::kEnd), out); }

void EncodeStop(const WorkerStop& stop, std::string& out) {
  PutU8(static_cast<unsigned char>(OutcomeKind::kStop), out);
  PutText(stop.n_prestamo, out);
  PutText(stop.alert, out);
  PutText(stop.statement, out);
}

void EncodeError(ErrorKind kind, std::string_view message, std::string& out) {
  PutU8(static_cast<unsigned char>(OutcomeKind::kError), out);
  PutU8(static_cast<unsigned char>(kind), out);
  PutText(message, out);
}

// A bare number without a kind byte. The stream's version byte is not added here: EncodeVersion
// must have written it once, before the first number.
void EncodeDone(std::uint32_t number, std::string& out) { PutU32(number, out); }

std::vector<ChunkJob> ReadChunkJobs(std::FILE* in, std::string_view stream) {
  std::uint64_t offset = 0;
  Source source(in, stream, offset);
  source.Version();
  std::vector<ChunkJob> jobs;
  ReadEach(source, jobs, [&](ChunkJob& job) {
    job.number = source.U32();
    job.fd = source.I32();
    source.Key(job.after);
    source.Key(job.last);
  });
  return jobs;
}

OutcomeReader::OutcomeReader(std::FILE* in, std::string stream)
    : in_(in), stream_(std::move(stream)) {}

OutcomeKind OutcomeReader::Next(LoanOutcome& loan, WorkerStop& stop, WorkerError& error) {
  Source in(in_, stream_, offset_, &block_);
  if (!started_) {
    in.Version();
    started_ = true;
  }
  if (in.AtEnd()) in.Fail("ends without its end record");
  const unsigned char kind = in.U8();
  switch (static_cast<OutcomeKind>(kind)) {
    case OutcomeKind::kLoan:
      ReadLoan(in, loan);
      break;
    case OutcomeKind::kEnd:
      break;
    case OutcomeKind::kStop:
      in.Text(stop.n_prestamo);
      in.Text(stop.alert);
      in.Text(stop.statement);
      break;
    case OutcomeKind::kError: {
      const unsigned char error_kind = in.U8();
      if (error_kind > static_cast<unsigned char>(ErrorKind::kFailure)) {
        in.Fail("an error of kind " + std::to_string(error_kind));
      }
      error.kind = static_cast<ErrorKind>(error_kind);
      in.Text(error.message);
      break;
    }
    default:
      in.Fail("a record of unknown kind " + std::to_string(kind));
  }
  return static_cast<OutcomeKind>(kind);
}

DoneReader::DoneReader(std::FILE* in, std::string stream) : in_(in), stream_(std::move(stream)) {}

// RunJobs::Await polls the pipe before it calls this, as the read itself waits for data.
bool DoneReader::Next(std::uint32_t& number) {
  Source in(in_, stream_, offset_);
  if (!started_) {
    // A worker that ended before writing anything gives false instead of the error that Version
    // throws for an empty stream, so the caller can report how the worker ended.
    if (in.AtEnd()) return false;
    in.Version();
    started_ = true;
  }
  if (in.AtEnd()) return false;
  number = in.U32();
  return true;
}

}  // namespace pgksi::payroll
