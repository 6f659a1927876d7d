#include "workers/jobs.h"

#include <fcntl.h>
#include <poll.h>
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
#include "base/interrupt.h"
#include "workers/worker.h"
#include "payroll/validate.h"

namespace pgksi::payroll {
namespace {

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
    std::vector<ChunkJob> mine;
    for (std::size_t c = i; c < chunks_.size(); c += worker_count) {
      const int fd = fileno(chunks_[c].file);
      fds.push_back(fd);
      mine.push_back({static_cast<std::uint32_t>(c), fd, c == 0 ? std::nullopt : lasts[c - 1],
                      lasts[c]});
    }
    std::string assignments;
    EncodeChunkJobs(mine, assignments);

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
      // A Ctrl-C reaches the terminal's whole process group: the run itself
      // handles it and ends its workers, which are not to die first and be
      // taken for failed ones.
      signal(SIGINT, SIG_IGN);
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
    // Unbuffered, so that nothing read waits in the stream while Await
    // polls the pipe (its records are a few bytes a chunk).
    if (w.done != nullptr) setvbuf(w.done, nullptr, _IONBF, 0);
    w.done_reader.emplace(w.done, "the chunk-done numbers of worker " + std::to_string(i) +
                                      " of the run");
    workers_.push_back(std::move(w));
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
    ThrowIfInterrupted();  // a worker that a signal to the group ended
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
    // Waits for the worker's next number a tenth of a second at a time, so
    // that an interrupt is seen while it calculates.
    pollfd ready{fileno(w.done), POLLIN, 0};
    for (;;) {
      const int rc = poll(&ready, 1, 100);
      ThrowIfInterrupted();
      if (rc > 0 || (rc < 0 && errno != EINTR)) break;  // a failed poll: Next says why
    }
    std::uint32_t number = 0;
    bool told = false;
    try {
      told = w.done_reader->Next(number);
    } catch (const Error&) {
      // A worker that did not end well says more than what it left.
      if (!w.reaped) Reap(w);
      throw;
    }
    if (!told || number >= chunks_.size()) {
      if (!w.reaped) Reap(w);
      throw Error(ErrorKind::kFailure, "a worker of the run ended without finishing its loans");
    }
    chunks_[number].ready = true;
  }
  std::rewind(chunks_[c].file);
  chunks_[c].reader.emplace(chunks_[c].file, "the outcomes of chunk " + std::to_string(c) +
                                                 " of the run");
}

bool RunJobs::Next(LoanOutcome& outcome, std::optional<WorkerStop>& stop) {
  while (current_ < chunks_.size()) {
    if (!chunks_[current_].ready) Await(current_);
    Chunk& chunk = chunks_[current_];
    WorkerStop stopped;
    WorkerError error;
    switch (chunk.reader->Next(outcome, stopped, error)) {
      case OutcomeKind::kLoan:
        return true;
      case OutcomeKind::kEnd:
        chunk.reader.reset();
        std::fclose(chunk.file);
        chunk.file = nullptr;
        ++current_;
        continue;
      case OutcomeKind::kStop:
        stop = std::move(stopped);
        return false;
      case OutcomeKind::kError:
        throw Error(error.kind, error.message);
    }
  }
  for (Worker& w : workers_) {
    if (!w.reaped) Reap(w);
  }
  return false;
}

}  // namespace pgksi::payroll
