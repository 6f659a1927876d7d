#include "workers/worker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "base/error.h"
#include "payroll/loan_reader.h"

namespace pgksi::payroll {
namespace {

// Loans read at a time, as in a run in one process.
constexpr std::size_t kBatch = 256;

class OutcomeWriter {
 public:
  explicit OutcomeWriter(std::FILE* out) : out_(out) {}

  void Byte(unsigned char b) { std::fputc(b, out_); }
  template <typename T>
  void Value(const T& v) {
    std::fwrite(&v, sizeof v, 1, out_);
  }
  void Text(std::string_view s) {
    Value(static_cast<std::uint32_t>(s.size()));
    std::fwrite(s.data(), 1, s.size(), out_);
  }

  void Loan(const LoanCase& loan, const CallResult* result) {
    Byte(kOutcomeLoan);
    Text(loan.n_prestamo);
    Text(loan.empleado);
    Value(static_cast<std::uint32_t>(loan.problems.size()));
    for (const Problem& p : loan.problems) {
      Text(p.table);
      Text(p.key);
      Text(p.column);
      Text(p.text);
    }
    Value(static_cast<unsigned char>(result != nullptr));
    if (result == nullptr) return;
    Value(static_cast<std::uint32_t>(result->rows.size()));
    for (const CallResult::Row& row : result->rows) {
      Text(row.concept_code);
      Value(row.amount);
      Value(static_cast<unsigned char>(row.role));
    }
    Value(static_cast<std::uint32_t>(result->trace.size()));
    for (const std::string& line : result->trace) Text(line);
    const unsigned char flags = static_cast<unsigned char>(
        (result->held_back ? 1 : 0) | (result->loan_changed ? 2 : 0) | (result->alert ? 4 : 0));
    Value(flags);
    Value(result->f_ult_int);
    Value(result->per_i);
    if (result->alert) Text(*result->alert);
  }

 private:
  std::FILE* out_;
};

}  // namespace

namespace {

struct ChunkJob {
  std::uint32_t number = 0;
  int fd = -1;
  std::optional<std::string> after, last;
};

template <typename T>
bool ReadValue(T& v) {
  return std::fread(&v, sizeof v, 1, stdin) == 1;
}

bool ReadKey(std::optional<std::string>& key) {
  unsigned char given = 0;
  std::uint32_t n = 0;
  if (!ReadValue(given)) return false;
  if (given == 0) return true;
  if (!ReadValue(n)) return false;
  std::string text(n, '\0');
  if (n > 0 && std::fread(text.data(), 1, n, stdin) != n) return false;
  key = std::move(text);
  return true;
}

}  // namespace

int RunWorker(const WorkerOptions& options) {
  std::vector<ChunkJob> chunks;
  std::uint32_t count = 0;
  if (!ReadValue(count)) return 1;
  chunks.resize(count);
  for (ChunkJob& c : chunks) {
    if (!ReadValue(c.number) || !ReadValue(c.fd) || !ReadKey(c.after) || !ReadKey(c.last)) {
      return 1;
    }
  }
  if (chunks.empty()) return 0;

  static char buffer[1 << 20];
  std::FILE* file = nullptr;
  std::size_t next = 0;  // the chunk being written
  // Opens the file of the chunk being written; false when it cannot be.
  auto open_chunk = [&] {
    file = fdopen(chunks[next].fd, "wb");
    if (file == nullptr) return false;
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    return true;
  };
  // Completes the chunk being written and tells the parent; false when
  // either fails (the parent then sees the worker end with exit code 1).
  auto close_chunk = [&] {
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return closed &&
           std::fwrite(&chunks[next].number, sizeof chunks[next].number, 1, stdout) == 1 &&
           std::fflush(stdout) == 0;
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

    // After a bad loan a run that is to be refused only checks.
    bool refusing = false;
    std::vector<LoanCase> batch;
    for (; next < chunks.size(); ++next) {
      if (file == nullptr && !open_chunk()) return 1;
      OutcomeWriter out(file);
      reader.SetRange(chunks[next].after, chunks[next].last);
      for (;;) {
        reader.NextLoans(period, /*ledger=*/true, kBatch, batch);
        if (batch.empty()) break;
        for (const LoanCase& loan : batch) {
          if (!loan.problems.empty() || refusing) {
            if (!loan.problems.empty() && !options.skip_invalid) refusing = true;
            out.Loan(loan, nullptr);
            continue;
          }
          const CallResult result = step.Call(loan.host, loan.ledger_whole);
          if (result.stopped) {
            // The parent ends the run; the worker only tells where it stopped.
            out.Byte(kOutcomeStop);
            out.Text(loan.n_prestamo);
            out.Text(result.alert.value_or(""));
            out.Text(step.last_statement());
            return close_chunk() ? 0 : 1;
          }
          out.Loan(loan, &result);
        }
      }
      out.Byte(kOutcomeEnd);
      if (!close_chunk()) return 1;
    }
    return 0;
  } catch (const Error& e) {
    if (file == nullptr && (next >= chunks.size() || !open_chunk())) return 1;
    OutcomeWriter out(file);
    out.Byte(kOutcomeError);
    out.Value(static_cast<unsigned char>(e.kind()));
    out.Text(e.what());
  } catch (const std::exception& e) {
    if (file == nullptr && (next >= chunks.size() || !open_chunk())) return 1;
    OutcomeWriter out(file);
    out.Byte(kOutcomeError);
    out.Value(static_cast<unsigned char>(ErrorKind::kFailure));
    out.Text(e.what());
  }
  if (file != nullptr && !close_chunk()) return 1;
  return 0;
}

}  // namespace pgksi::payroll
