#include "workers/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "store/database.h"
#include "base/error.h"
#include "workers/worker.h"
#include "payroll/validate.h"

namespace pgksi::payroll {
namespace {

// Reads what a worker wrote with its OutcomeWriter (workers/worker.h).
class OutcomeReader {
 public:
  explicit OutcomeReader(std::FILE* in) : in_(in) {}

  bool Byte(unsigned char& b) {
    const int c = std::getc(in_);
    if (c == EOF) return false;
    b = static_cast<unsigned char>(c);
    return true;
  }
  template <typename T>
  void Value(T& v) {
    Need(std::fread(&v, sizeof v, 1, in_) == 1);
  }
  void Text(std::string& s) {
    std::uint32_t n = 0;
    Value(n);
    s.resize(n);
    Need(n == 0 || std::fread(s.data(), 1, n, in_) == n);
  }

 private:
  static void Need(bool ok) {
    if (!ok) throw Error(ErrorKind::kFailure, "a worker of the run ended part-way through a loan");
  }
  std::FILE* in_;
};

std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw Error(ErrorKind::kFailure, "cannot find the pgksi program to start workers");
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

namespace {

// Chunks a worker at most; each of at least kMinChunk loans.
constexpr std::int64_t kChunksPerWorker = 16;
constexpr std::int64_t kMinChunk = 256;
// Chunks a run at most: each is a file open until it is stored.
constexpr std::int64_t kMaxChunks = 256;

template <typename T>
void Put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

void PutKey(std::string& out, const std::optional<std::string>& key) {
  Put(out, static_cast<unsigned char>(key.has_value()));
  if (!key) return;
  Put(out, static_cast<std::uint32_t>(key->size()));
  out += *key;
}

[[noreturn]] void CannotStart() {
  throw Error(ErrorKind::kFailure, std::string("cannot start a worker: ") + strerror(errno));
}

}  // namespace

RunJobs::RunJobs(LoanCaseReader& reader, const PeriodCase& period, const WorkerOptions& o,
                 int jobs) {
  const std::int64_t total = reader.CountLoans(period);
  const std::int64_t chunk_count =
      std::max<std::int64_t>(1, std::min({jobs * kChunksPerWorker, kMaxChunks, total / kMinChunk}));
  const std::size_t worker_count =
      static_cast<std::size_t>(std::min<std::int64_t>(jobs, chunk_count));

  // The chunks' ranges: chunk c ends at the loan at total * (c + 1) / chunks
  // - 1.
  std::vector<std::optional<std::string>> lasts;
  std::optional<std::string> after;
  std::int64_t start = 0;
  for (std::int64_t c = 0; c + 1 < chunk_count; ++c) {
    const std::int64_t end = total * (c + 1) / chunk_count;
    // From the loan after `after` (the loan at `start`), end - 1 - start more.
    std::optional<std::string> last = reader.LoanAfter(period, after, end - 1 - start);
    if (!last) break;
    lasts.push_back(last);
    after = last;
    start = end;
  }
  lasts.push_back(std::nullopt);  // the last chunk runs to the end

  for (std::size_t c = 0; c < lasts.size(); ++c) {
    Chunk chunk;
    chunk.file = std::tmpfile();
    if (chunk.file == nullptr) CannotStart();
    fcntl(fileno(chunk.file), F_SETFD, FD_CLOEXEC);
    chunks_.push_back(chunk);
  }

  const std::string self = SelfPath();
  std::vector<std::string> args = {
      self,
      std::string(kWorkerCommand),
      "--db",
      o.db_path,
      "--period",
      o.period,
      "--plugin",
      o.plugin_path,
      "--ledger",
      RunLedgerName(o.ledger),
      "--on-query-error",
      o.continue_on_query_error ? "continue" : "stop"};
  if (o.skip_invalid) args.push_back("--skip-invalid");
  std::vector<char *> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  for (std::size_t i = 0; i < std::min(worker_count, chunks_.size()); ++i) {
    // Its chunks, dealt out in turn: i, i + workers, ...
    std::vector<int> fds;
    std::string assignments;
    std::uint32_t mine = 0;
    for (std::size_t c = i; c < chunks_.size(); c += worker_count) ++mine;
    Put(assignments, mine);
    for (std::size_t c = i; c < chunks_.size(); c += worker_count) {
      const int fd = fileno(chunks_[c].file);
      fds.push_back(fd);
      Put(assignments, static_cast<std::uint32_t>(c));
      Put(assignments, fd);
      PutKey(assignments, c == 0 ? std::nullopt : lasts[c - 1]);
      PutKey(assignments, lasts[c]);
    }

    int done[2], input[2];
    if (pipe2(done, O_CLOEXEC) != 0) CannotStart();
    if (pipe2(input, O_CLOEXEC) != 0) {
      close(done[0]);
      close(done[1]);
      CannotStart();
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // The worker dies with the run, and keeps only its own chunk files.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      if (dup2(input[0], STDIN_FILENO) < 0 || dup2(done[1], STDOUT_FILENO) < 0) _exit(127);
      for (int fd : fds) fcntl(fd, F_SETFD, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(done[1]);
    if (pid < 0) {
      close(input[1]);
      close(done[0]);
      CannotStart();
    }
    Worker w;
    w.pid = pid;
    w.done = fdopen(done[0], "rb");
    workers_.push_back(w);
    // Small enough for the pipe's buffer; a worker that died early leaves
    // its read to fail, which Await reports.
    const ssize_t wrote = write(input[1], assignments.data(), assignments.size());
    close(input[1]);
    if (wrote != static_cast<ssize_t>(assignments.size())) CannotStart();
  }
}

RunJobs::~RunJobs() {
  for (Worker& w : workers_) {
    if (!w.reaped && w.pid > 0) {
      kill(w.pid, SIGKILL);
      int status = 0;
      waitpid(w.pid, &status, 0);
    }
    if (w.done != nullptr) std::fclose(w.done);
  }
  for (Chunk& c : chunks_) {
    if (c.file != nullptr) std::fclose(c.file);
  }
}

void RunJobs::Reap(Worker& w) {
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(w.pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  w.reaped = true;
  if (rc < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Error(ErrorKind::kFailure,
                "a worker of the run failed (" +
                    (rc >= 0 && WIFSIGNALED(status)
                         ? "killed by signal " + std::to_string(WTERMSIG(status))
                         : "exit code " + std::to_string(rc >= 0 ? WEXITSTATUS(status) : -1)) +
                    ")");
  }
}

void RunJobs::Await(std::size_t c) {
  Worker& w = workers_[c % workers_.size()];
  while (!chunks_[c].ready) {
    std::uint32_t number = 0;
    if (std::fread(&number, sizeof number, 1, w.done) != 1 || number >= chunks_.size()) {
      if (!w.reaped) Reap(w);
      throw Error(ErrorKind::kFailure, "a worker of the run ended without finishing its loans");
    }
    chunks_[number].ready = true;
  }
  std::rewind(chunks_[c].file);
}

bool RunJobs::Next(LoanOutcome& outcome, std::optional<WorkerStop>& stop) {
  while (current_ < chunks_.size()) {
    if (!chunks_[current_].ready) Await(current_);
    Chunk& chunk = chunks_[current_];
    OutcomeReader in(chunk.file);
    unsigned char kind = 0;
    if (!in.Byte(kind)) {
      throw Error(ErrorKind::kFailure, "a worker of the run ended without finishing its loans");
    }
    switch (kind) {
      case kOutcomeLoan: {
        outcome = LoanOutcome{};
        LoanCase& loan = outcome.loan;
        in.Text(loan.n_prestamo);
        in.Text(loan.empleado);
        std::uint32_t problems = 0;
        in.Value(problems);
        loan.problems.resize(problems);
        for (Problem& p : loan.problems) {
          in.Text(p.table);
          in.Text(p.key);
          in.Text(p.column);
          in.Text(p.text);
        }
        unsigned char called = 0;
        in.Value(called);
        if (called == 0) return true;
        CallResult& r = outcome.result.emplace();
        std::uint32_t rows = 0;
        in.Value(rows);
        r.rows.resize(rows);
        for (CallResult::Row& row : r.rows) {
          in.Text(row.concept_code);
          in.Value(row.amount);
          unsigned char role = 0;
          in.Value(role);
          row.role = static_cast<Role>(role);
        }
        std::uint32_t lines = 0;
        in.Value(lines);
        r.trace.resize(lines);
        for (std::string& line : r.trace) in.Text(line);
        unsigned char flags = 0;
        in.Value(flags);
        r.held_back = (flags & 1) != 0;
        r.loan_changed = (flags & 2) != 0;
        in.Value(r.f_ult_int);
        in.Value(r.per_i);
        if ((flags & 4) != 0) in.Text(r.alert.emplace());
        return true;
      }
      case kOutcomeEnd:
        std::fclose(chunk.file);
        chunk.file = nullptr;
        ++current_;
        continue;
      case kOutcomeStop: {
        WorkerStop& s = stop.emplace();
        in.Text(s.n_prestamo);
        in.Text(s.alert);
        in.Text(s.statement);
        return false;
      }
      case kOutcomeError: {
        unsigned char error_kind = 0;
        in.Value(error_kind);
        std::string message;
        in.Text(message);
        throw Error(static_cast<ErrorKind>(error_kind), message);
      }
      default:
        throw Error(ErrorKind::kFailure, "a worker of the run sent what it should not");
    }
  }
  for (Worker& w : workers_) {
    if (!w.reaped) Reap(w);
  }
  return false;
}

}  // namespace pgksi::payroll
