// The messages between a run and its workers: each kind comes back as it
// was sent, in one byte order, and a stream of another version, cut short
// or garbled is an Error that names it.
#include "workers/wire.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace pgksi::payroll {
namespace {

using namespace std::string_literals;

struct CloseFile {
  // Closing a file made by tmpfile also deletes it, so nothing is left behind when a File goes out
  // of scope.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A stream that reads `bytes`.
File Stream(const std::string& bytes) {
  File f(std::tmpfile());
  EXPECT_NE(f, nullptr);
  // The explicit size carries NUL bytes through, and the rewind below is needed both to start at
  // the first byte and to switch the stream from writing to reading.
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Awkward values: empty texts, NUL bytes, the ends of each integer range,
// negative zero and a NaN with a payload of its own.
const std::string kNul = "a\0b\0"s;
// The exponent bits are all ones and the fraction is not zero, which makes this a NaN; its unusual
// fraction shows whether the bits travel unchanged or a fresh NaN is put in their place.
const double kNaN = std::bit_cast<double>(std::uint64_t{0x7ff4000000abcdefULL});

// A loan with problems, encoded without a result. Between them the two problems leave the first,
// third and fourth fields empty once and filled once, and the second holds NUL bytes, so a field
// that is dropped or cut short shows up.
LoanCase RefusedLoan() {
  LoanCase loan;
  loan.n_prestamo = kNul;
  loan.empleado = "";
  loan.problems = {{"MSP", "'PR-1'", "", "'2025-02-30' is not a calendar date"},
                   {"", kNul, "F_INICIO", ""}};
  return loan;
}

LoanCase CalledLoan() {
  LoanCase loan;
  loan.n_prestamo = "PR-2";
  loan.empleado = kNul;
  return loan;
}

// Each amount is one that a detour through text or arithmetic could lose, and each row has a
// different role. The unsigned field is at its maximum and the signed one at its minimum, so a
// wrong width or sign changes them.
CallResult Result() {
  CallResult r;
  r.rows = {{"", -0.0, Role::kUnknown},
            {kNul, kNaN, Role::kInterest},
            {"CAP", std::numeric_limits<double>::infinity(), Role::kCapital},
            {"SEG", std::numeric_limits<double>::denorm_min(), Role::kInsurance}};
  r.trace = {"", kNul, "line"};
  r.held_back = true;
  r.loan_changed = true;
  r.f_ult_int = std::numeric_limits<std::uint32_t>::max();
  r.per_i = std::numeric_limits<std::int32_t>::min();
  r.alert = kNul;
  return r;
}

void ExpectSameResult(const CallResult& got, const CallResult& want) {
  // ASSERT_EQ leaves only this helper, which keeps the loop from indexing past the shorter vector;
  // the calling test goes on.
  ASSERT_EQ(got.rows.size(), want.rows.size());
  for (std::size_t i = 0; i < want.rows.size(); ++i) {
    EXPECT_EQ(got.rows[i].concept_code, want.rows[i].concept_code) << "row " << i;
    EXPECT_EQ(Bits(got.rows[i].amount), Bits(want.rows[i].amount)) << "row " << i;
    EXPECT_EQ(got.rows[i].role, want.rows[i].role) << "row " << i;
  }
  EXPECT_EQ(got.trace, want.trace);
  EXPECT_EQ(got.held_back, want.held_back);
  EXPECT_EQ(got.loan_changed, want.loan_changed);
  EXPECT_EQ(got.f_ult_int, want.f_ult_int);
  EXPECT_EQ(got.per_i, want.per_i);
  EXPECT_EQ(got.alert, want.alert);
  // A stop travels as a record of its own, written by EncodeStop, so a result read from a loan
  // record must not have this set.
  EXPECT_FALSE(got.stopped);
}

// Every kind of outcome record, in one chunk's stream.
std::string Outcomes() {
  // The order of these records is what OutcomeRecordsComeBackAsSent reads back one by one, so a
  // record added here needs a matching step there. The version byte must stay first, since another
  // test overwrites byte 0.
  std::string out;
  EncodeVersion(out);
  EncodeLoan(RefusedLoan(), nullptr, out);
  const CallResult full = Result();
  EncodeLoan(CalledLoan(), &full, out);
  CallResult plain;  // no rows, no trace, no flags, no alert
  EncodeLoan(CalledLoan(), &plain, out);
  EncodeStop({kNul, "", "Select * From LIB"}, out);
  EncodeError(ErrorKind::kLocked, kNul, out);
  EncodeEnd(out);
  return out;
}

// Reads `bytes` as a chunk's outcomes to their end record.
void ReadToEnd(const std::string& bytes) {
  // The values read are thrown away; callers care only whether Next throws before the end record.
  File f = Stream(bytes);
  OutcomeReader reader(f.get(), "chunk 4");
  LoanOutcome loan;
  WorkerStop stop;
  WorkerError error;
  while (reader.Next(loan, stop, error) != OutcomeKind::kEnd) {
  }
}

// Reads `bytes` as done numbers to their end.
std::vector<std::uint32_t> ReadDone(const std::string& bytes) {
  // Unlike outcomes, done numbers have no end record: the end of the stream is what makes Next
  // return false.
  File f = Stream(bytes);
  DoneReader reader(f.get(), "worker 1");
  std::vector<std::uint32_t> numbers;
  std::uint32_t n = 0;
  while (reader.Next(n)) numbers.push_back(n);
  return numbers;
}

// Runs `read` and checks that it throws an Error of kind kFailure whose
// text has `what` in it.
template <typename F>
void ExpectFailure(F read, const std::string& what, const std::string& context) {
  // Only Error is caught. An exception of another type goes on to GoogleTest, which fails the
  // test, so a stray standard exception cannot pass for a proper refusal.
  try {
    read();
    ADD_FAILURE() << context << ": read without an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFailure) << context;
    EXPECT_NE(std::string(e.what()).find(what), std::string::npos)
        << context << ": " << e.what();
  }
}

TEST(Wire, ChunkInstructionsComeBackAsSent) {
  // A missing key and an empty key must stay different: the second job has an empty `after` and no
  // `last`. Together the jobs also cover `last` alone, both keys with NUL bytes, and the limits of
  // the number.
  const std::vector<ChunkJob> jobs = {
      {0, 3, std::nullopt, "PR-9"},
      {std::numeric_limits<std::uint32_t>::max(), -1, ""s, std::nullopt},
      {17, std::numeric_limits<std::int32_t>::max(), kNul, kNul + "z"},
  };
  std::string bytes;
  EncodeChunkJobs(jobs, bytes);
  File f = Stream(bytes);
  const std::vector<ChunkJob> got = ReadChunkJobs(f.get(), "instructions");
  ASSERT_EQ(got.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(got[i].number, jobs[i].number) << i;
    EXPECT_EQ(got[i].fd, jobs[i].fd) << i;
    // Comparing the optionals themselves catches a missing key that comes back as an empty one,
    // since nullopt is not equal to "".
    EXPECT_EQ(got[i].after, jobs[i].after) << i;
    EXPECT_EQ(got[i].last, jobs[i].last) << i;
  }

  std::string none;
  // No jobs at all must come back as an empty list, not as an error.
  EncodeChunkJobs({}, none);
  File g = Stream(none);
  EXPECT_TRUE(ReadChunkJobs(g.get(), "instructions").empty());
}

TEST(Wire, OutcomeRecordsComeBackAsSent) {
  File f = Stream(Outcomes());
  OutcomeReader reader(f.get(), "chunk 0");
  LoanOutcome loan;
  WorkerStop stop;
  WorkerError error;

  // The kinds are asserted because the records are read in sequence: after one wrong kind the
  // remaining checks would look at the wrong record.
  ASSERT_EQ(reader.Next(loan, stop, error), OutcomeKind::kLoan);
  const LoanCase refused = RefusedLoan();
  EXPECT_EQ(loan.loan.n_prestamo, refused.n_prestamo);
  EXPECT_EQ(loan.loan.empleado, refused.empleado);
  ASSERT_EQ(loan.loan.problems.size(), refused.problems.size());
  for (std::size_t i = 0; i < refused.problems.size(); ++i) {
    EXPECT_EQ(loan.loan.problems[i].Message(), refused.problems[i].Message()) << i;
    EXPECT_EQ(loan.loan.problems[i].key, refused.problems[i].key) << i;
  }
  EXPECT_FALSE(loan.result.has_value());

  ASSERT_EQ(reader.Next(loan, stop, error), OutcomeKind::kLoan);
  EXPECT_EQ(loan.loan.n_prestamo, "PR-2");
  EXPECT_EQ(loan.loan.empleado, kNul);
  EXPECT_TRUE(loan.loan.problems.empty());
  ASSERT_TRUE(loan.result.has_value());
  ExpectSameResult(*loan.result, Result());

  // A loan read after one with problems and a result has neither left over.
  ASSERT_EQ(reader.Next(loan, stop, error), OutcomeKind::kLoan);
  ASSERT_TRUE(loan.result.has_value());
  ExpectSameResult(*loan.result, CallResult{});

  ASSERT_EQ(reader.Next(loan, stop, error), OutcomeKind::kStop);
  EXPECT_EQ(stop.n_prestamo, kNul);
  EXPECT_EQ(stop.alert, "");
  EXPECT_EQ(stop.statement, "Select * From LIB");

  ASSERT_EQ(reader.Next(loan, stop, error), OutcomeKind::kError);
  EXPECT_EQ(error.kind, ErrorKind::kLocked);
  EXPECT_EQ(error.message, kNul);

  EXPECT_EQ(reader.Next(loan, stop, error), OutcomeKind::kEnd);
}

// The parent reads a chunk's outcomes in blocks: records that cross one
// block into the next, by a few bytes or by several blocks (a trace record
// longer than a block), come back whole, and one cut short at its very end
// is still an error.
TEST(Wire, RecordsAcrossReadBlocksComeBackAsSent) {
  std::string out;
  EncodeVersion(out);
  std::vector<CallResult> sent;
  for (int i = 0; i < 3000; ++i) {
    CallResult r = Result();
    const std::size_t length = static_cast<std::size_t>(i % 97);
    r.trace.push_back(std::string(length, static_cast<char>('a' + i % 26)));
    if (i == 1500) r.trace.push_back(std::string(200 * 1024, 'x'));
    EncodeLoan(CalledLoan(), &r, out);
    sent.push_back(std::move(r));
  }
  EncodeEnd(out);
  ASSERT_GT(out.size(), 3u * 64 * 1024);

  File f = Stream(out);
  OutcomeReader reader(f.get(), "chunk 0");
  LoanOutcome loan;
  WorkerStop stop;
  WorkerError error;
  for (const CallResult& want : sent) {
    ASSERT_EQ(reader.Next(loan, stop, error), OutcomeKind::kLoan);
    ASSERT_TRUE(loan.result.has_value());
    ExpectSameResult(*loan.result, want);
  }
  EXPECT_EQ(reader.Next(loan, stop, error), OutcomeKind::kEnd);

  ExpectFailure([&] { ReadToEnd(out.substr(0, out.size() - 2)); },
                "chunk 4: ends part-way through a record (" + std::to_string(out.size() - 2) +
                    " bytes in)",
                "cut two bytes before the end");
}

TEST(Wire, DoneNumbersComeBackAsSent) {
  const std::vector<std::uint32_t> numbers = {0, 7, std::numeric_limits<std::uint32_t>::max()};
  std::string bytes;
  // EncodeDone adds only the number, so the version byte has to be written once, ahead of the
  // first.
  EncodeVersion(bytes);
  for (std::uint32_t n : numbers) EncodeDone(n, bytes);
  EXPECT_EQ(ReadDone(bytes), numbers);
  // A worker that ended before its first chunk wrote nothing at all.
  EXPECT_TRUE(ReadDone("").empty());
}

// A round trip cannot show the byte order, because an encoder and a decoder that were both
// big-endian would still agree. This test therefore spells out the bytes themselves.
TEST(Wire, IntegersAndDoublesAreLittleEndian) {
  LoanCase loan;
  loan.n_prestamo = "P1";
  CallResult r;
  r.rows = {{"C", 1.5, Role::kCapital}};
  r.loan_changed = true;
  // Four different bytes make any reordering visible: 07 E9 01 02 must be written as 02 01 E9 07.
  // Likewise 1.5 is 3FF8000000000000 in hex, so its bytes end in F8 3F, and -2 becomes FE FF FF
  // FF.
  r.f_ult_int = 0x07E90102;
  r.per_i = -2;
  r.alert = "!";
  std::string bytes;
  EncodeLoan(loan, &r, bytes);
  // The s suffix applies to all the joined pieces and keeps the NUL bytes. "C" is a piece of its
  // own because a hex escape takes in every hex digit after it, so "\x00C" would be the single
  // byte 0C.
  const std::string want =
      "L"
      "\x02\x00\x00\x00P1"                  // N_PRESTAMO
      "\x00\x00\x00\x00"                    // EMPLEADO, empty
      "\x00\x00\x00\x00"                    // no problems
      "\x01"                                // called
      "\x01\x00\x00\x00"                    // one row
      "\x01\x00\x00\x00" "C"                // its concept
      "\x00\x00\x00\x00\x00\x00\xf8\x3f"    // 1.5
      "\x02"                                // Role::kCapital
      "\x00\x00\x00\x00"                    // no trace
      "\x06"                                // loan changed, alert
      "\x02\x01\xe9\x07"                    // F_Ult_Int
      "\xfe\xff\xff\xff"                    // Per_I -2
      "\x01\x00\x00\x00!"s;                 // alert
  EXPECT_EQ(bytes, want);

  std::string jobs;
  EncodeChunkJobs({{0x01020304, 5, std::nullopt, "AB"}}, jobs);
  // In order: version, job count, number, fd, a 0 flag for the missing `after`, then a 1 flag,
  // length and text for `last`. The version is written out as 01, so raising kWireVersion means
  // changing this text too.
  EXPECT_EQ(jobs, "\x01" "\x01\x00\x00\x00" "\x04\x03\x02\x01" "\x05\x00\x00\x00" "\x00"
                  "\x01" "\x02\x00\x00\x00" "AB"s);
}

TEST(Wire, AStreamOfAnotherVersionIsRefused) {
  // The byte FF must be reported as 255, so the reader has to treat it as unsigned even where char
  // is signed.
  for (const int version : {0, kWireVersion + 1, 0xff}) {
    const std::string context = "version " + std::to_string(version);
    std::string jobs;
    EncodeChunkJobs({{1, 2, std::nullopt, std::nullopt}}, jobs);
    // Byte 0 is the version in all three kinds of stream; the rest stays well formed, so the
    // refusal can only come from that byte.
    jobs[0] = static_cast<char>(version);
    ExpectFailure(
        [&] {
          File f = Stream(jobs);
          ReadChunkJobs(f.get(), "the instructions");
        },
        "the instructions: wire format version " + std::to_string(version), context);

    std::string outcomes = Outcomes();
    outcomes[0] = static_cast<char>(version);
    ExpectFailure([&] { ReadToEnd(outcomes); }, "chunk 4: wire format version", context);

    std::string done;
    EncodeVersion(done);
    EncodeDone(3, done);
    done[0] = static_cast<char>(version);
    ExpectFailure([&] { ReadDone(done); }, "worker 1: wire format version", context);
  }
}

TEST(Wire, AStreamCutShortAtAnyByteIsAnError) {
  const std::string outcomes = Outcomes();
  // The length stops one short of the whole stream. Cuts that fall exactly between two records
  // must fail as well, because the end record is then missing.
  for (std::size_t n = 0; n < outcomes.size(); ++n) {
    ExpectFailure([&] { ReadToEnd(outcomes.substr(0, n)); }, "chunk 4: ",
                  "outcomes cut at byte " + std::to_string(n));
  }

  std::string jobs;
  EncodeChunkJobs({{1, 2, "PR-1", std::nullopt}, {3, 4, std::nullopt, kNul}}, jobs);
  // The job count comes first in the stream, so a cut between the two jobs is noticed too.
  for (std::size_t n = 0; n < jobs.size(); ++n) {
    ExpectFailure(
        [&] {
          File f = Stream(jobs.substr(0, n));
          ReadChunkJobs(f.get(), "the instructions");
        },
        "the instructions: ", "instructions cut at byte " + std::to_string(n));
  }

  // The done numbers end cleanly between two numbers, not inside one.
  std::string done;
  EncodeVersion(done);
  EncodeDone(1, done);
  EncodeDone(2, done);
  for (std::size_t n = 0; n <= done.size(); ++n) {
    const std::string context = "done numbers cut at byte " + std::to_string(n);
    // The stream is 1 + 4 + 4 = 9 bytes long. Cuts at 0 and 1 give no numbers, 5 gives one and 9
    // gives two; any other length, such as 6, ends inside a number.
    if (n == 0 || (n - 1) % 4 == 0) {
      EXPECT_EQ(ReadDone(done.substr(0, n)).size(), n == 0 ? 0 : (n - 1) / 4) << context;
    } else {
      ExpectFailure([&] { ReadDone(done.substr(0, n)); }, "ends part-way through a record",
                    context);
    }
  }
}

TEST(Wire, AGarbledRecordIsAnError) {
  std::string version;
  EncodeVersion(version);
  LoanCase loan;
  loan.n_prestamo = "P";
  CallResult one;
  one.rows = {{"C", 1, Role::kInterest}};
  std::string called;
  EncodeLoan(loan, &one, called);
  // Offsets into `called`: 'L', P, EMPLEADO, problems, called flag, rows,
  // concept, amount, role; then trace, flags.
  const std::size_t called_flag = 1 + 5 + 4 + 4;
  const std::size_t role = called_flag + 1 + 4 + 5 + 8;
  const std::size_t flags = role + 1 + 4;
  // Works on a copy, so each case differs from a good record in exactly one byte.
  auto with = [&](std::size_t at, char byte) {
    std::string s = called;
    s[at] = byte;
    return version + s;
  };
  struct Case {
    std::string bytes;
    std::string what;
  };
  // Kind 81 is the character code of 'Q'. In the last case the 9 bytes are the version, the kind,
  // four of length and the three of "abc", which stand apart because they are hex digits and would
  // otherwise join the escape before them.
  const Case cases[] = {
      {version + "Q", "a record of unknown kind 81"},
      {version, "ends without its end record"},
      {"", "is empty, without its version byte"},
      {with(called_flag, 2), "a called flag of 2"},
      {with(role, 4), "a result row of role 4"},
      {with(flags, 8), "loan flags 8"},
      {version + "X\x07\x00\x00\x00\x00"s, "an error of kind 7"},
      // A length of 4 GiB with three bytes behind it: an error, not an
      // attempt to hold 4 GiB.
      {version + "S\xff\xff\xff\xff" "abc", "ends part-way through a record (9 bytes in)"},
  };
  for (const Case& c : cases) {
    ExpectFailure([&] { ReadToEnd(c.bytes); }, "chunk 4: " + c.what, c.what);
  }

  std::string jobs;
  EncodeChunkJobs({{1, 2, std::nullopt, std::nullopt}}, jobs);
  // Skips the version, the job count, the number and the fd to reach byte 13; a key flag is 0 or
  // 1, so 2 must be refused.
  jobs[1 + 4 + 4 + 4] = 2;  // the flag of `after`
  ExpectFailure(
      [&] {
        File f = Stream(jobs);
        ReadChunkJobs(f.get(), "the instructions");
      },
      "the instructions: a key flag of 2", "key flag");
}

}  // namespace
}  // namespace pgksi::payroll
