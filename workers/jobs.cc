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
#include <cstdlib>
#include <cstring>

#include "store/database.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "workers/worker.h"
#include "input/validate.h"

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

// True when process `pid` is stopped by a signal or a tracer (state T or t
// in /proc/PID/stat).
bool IsStopped(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char buf[512];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The state follows the command name in parentheses, which may hold any
  // character: look after the last ')'.
  const char* close = std::strrchr(buf, ')');
  return close != nullptr && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

[[noreturn]] void CannotStart() {
  throw Error(ErrorKind::kFailure, std::string("cannot start a worker: ") + strerror(errno));
}

// The folder of the chunk files: the database's scratch folder
// (store/database.h).
std::string ChunkFolder(const std::string& db_path) { return ScratchFolder(db_path); }

// A new chunk file in `folder`, removed from it at once: it lives as long
// as it is open. Throws Error naming the folder.
std::FILE* NewChunkFile(const std::string& folder) {
  std::string name = folder + "/.pgksi-chunk-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    throw Error(ErrorKind::kFailure, "cannot create a file for the outcomes of the run's "
                                     "workers in " + folder + ": " + strerror(errno) +
                                     " (TMPDIR names another folder for them)");
  }
  unlink(name.c_str());
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    close(fd);
    CannotStart();
  }
  return file;
}

// What a worker said on its standard error, last line, or "".
std::string LastWords(int fd) {
  if (fd < 0) return "";
  std::string said;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
  while (!said.empty() && said.back() == '\n') said.pop_back();
  const std::size_t line = said.rfind('\n');
  return line == std::string::npos ? said : said.substr(line + 1);
}

}  // namespace

RunJobs::RunJobs(LoanCaseReader& reader, const PeriodCase& period, const WorkerOptions& o,
                 int jobs, const std::optional<LoanRange>& range) {
  const std::int64_t total = range ? range->count : reader.CountLoans(period);
  if (range) first_after_ = range->after;
  const std::int64_t chunk_count =
      std::max<std::int64_t>(1, std::min({jobs * kChunksPerWorker, kMaxChunks, total / kMinChunk}));
  const std::size_t worker_count =
      static_cast<std::size_t>(std::min<std::int64_t>(jobs, chunk_count));

  // The chunks' ranges, of as many loans each as can be.
  std::vector<std::optional<std::string>> lasts =
      reader.SplitLoans(period, first_after_, total, chunk_count);
  bounds_ = lasts;
  // The last chunk runs to the end of the range.
  lasts.push_back(range ? range->last : std::nullopt);

  chunk_folder_ = ChunkFolder(o.db_path);
  for (std::size_t c = 0; c < lasts.size(); ++c) {
    Chunk chunk;
    chunk.file = NewChunkFile(chunk_folder_);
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
      LedgerSourceName(o.ledger),
      "--on-query-error",
      o.continue_on_query_error ? "continue" : "stop"};
  if (o.skip_invalid) args.push_back("--skip-invalid");
  if (o.read_ahead) args.push_back("--read-ahead");
  std::vector<char *> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  // A start that fails part-way (no file descriptors or processes left)
  // ends the workers already started: no destructor runs for a constructor
  // that throws, and they would hold the file open after the run.
  try {
    StartWorkers(argv, lasts, worker_count);
  } catch (...) {
    EndWorkers();
    throw;
  }
}

void RunJobs::StartWorkers(std::vector<char*>& argv,
                           const std::vector<std::optional<std::string>>& lasts,
                           std::size_t worker_count) {
  for (std::size_t i = 0; i < std::min(worker_count, chunks_.size()); ++i) {
    // Its chunks, dealt out in turn: i, i + workers, ...
    std::vector<int> fds;
    std::vector<ChunkJob> mine;
    for (std::size_t c = i; c < chunks_.size(); c += worker_count) {
      const int fd = fileno(chunks_[c].file);
      fds.push_back(fd);
      mine.push_back({static_cast<std::uint32_t>(c), fd, c == 0 ? first_after_ : lasts[c - 1],
                      lasts[c]});
    }
    std::string assignments;
    EncodeChunkJobs(mine, assignments);

    int done[2], input[2], said[2];
    if (pipe2(done, O_CLOEXEC) != 0) CannotStart();
    if (pipe2(input, O_CLOEXEC) != 0) {
      close(done[0]);
      close(done[1]);
      CannotStart();
    }
    // Its standard error, read when it fails, for the run's message.
    if (pipe2(said, O_CLOEXEC | O_NONBLOCK) != 0) {
      for (int fd : {done[0], done[1], input[0], input[1]}) close(fd);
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
      if (dup2(input[0], STDIN_FILENO) < 0 || dup2(done[1], STDOUT_FILENO) < 0 ||
          dup2(said[1], STDERR_FILENO) < 0) {
        _exit(127);
      }
      fcntl(STDERR_FILENO, F_SETFL, 0);  // the worker's writes wait, not fail
      for (int fd : fds) fcntl(fd, F_SETFD, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(done[1]);
    close(said[1]);
    if (pid < 0) {
      close(input[1]);
      close(done[0]);
      close(said[0]);
      CannotStart();
    }
    Worker w;
    w.pid = pid;
    w.said = said[0];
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

RunJobs::~RunJobs() { EndWorkers(); }

void RunJobs::EndWorkers() {
  for (Worker& w : workers_) {
    if (!w.reaped && w.pid > 0) {
      kill(w.pid, SIGKILL);
      int status = 0;
      waitpid(w.pid, &status, 0);
    }
    if (w.done != nullptr) std::fclose(w.done);
    if (w.said >= 0) close(w.said);
  }
  workers_.clear();
  for (Chunk& c : chunks_) {
    if (c.file != nullptr) std::fclose(c.file);
  }
  chunks_.clear();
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
    const std::string said = LastWords(w.said);
    throw Error(ErrorKind::kFailure,
                "a worker of the run failed (" +
                    (rc >= 0 && WIFSIGNALED(status)
                         ? "killed by signal " + std::to_string(WTERMSIG(status))
                         : "exit code " + std::to_string(rc >= 0 ? WEXITSTATUS(status) : -1)) +
                    ")" + (said.empty() ? "" : ": " + said) +
                    (said.find("chunk") != std::string::npos
                         ? " (the files of the workers' outcomes are in " + chunk_folder_ + ")"
                         : ""));
  }
}

void RunJobs::Await(std::size_t c) {
  Worker& w = workers_[c % workers_.size()];
  while (!chunks_[c].ready) {
    // Waits for the worker's next number a tenth of a second at a time, so
    // that an interrupt is seen while it calculates.
    pollfd ready{fileno(w.done), POLLIN, 0};
    for (int waited = 1;; ++waited) {
      const int rc = poll(&ready, 1, 100);
      ThrowIfInterrupted();
      if (rc > 0 || (rc < 0 && errno != EINTR)) break;  // a failed poll: Next says why
      // A worker stopped by a signal would keep the run waiting forever;
      // once a second, see that it still runs.
      if (waited % 10 == 0 && IsStopped(w.pid)) {
        throw Error(ErrorKind::kFailure,
                    "worker " + std::to_string(w.pid) +
                        " of the run was stopped (SIGSTOP or SIGTSTP) and no longer answers; "
                        "the run ends its workers and nothing was stored");
      }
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
