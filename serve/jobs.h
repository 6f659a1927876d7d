// serve/jobs.h: the service's runs of periods, each on a thread of its own.
//
// POST /api/v1/periods/{period}/run starts a job and answers at once with
// its id; GET /api/v1/jobs/{id} shows how far it is, and at its end the
// run's summary (the object of `pgksi run --json`) or its failure as a
// problem document. A job is the engine's run (run/run.h) with an observer
// that keeps its progress; its calls are made in worker processes, so that
// the service's own plug-in stays free for the requests answered meanwhile.
//
// Jobs are kept in memory for the life of the process (the stored run
// itself is in the database): a later process answers an id of an earlier
// one with 404, saying when it started and where the run's outcome is. A signal that stops the service interrupts a
// running job as it does a run on the command line: its transaction rolls
// back and nothing of it is stored; Jobs::Wait waits for them to end.
#ifndef PGKSI_SERVE_JOBS_H_
#define PGKSI_SERVE_JOBS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pgksi::serve {

struct JobView {
  std::string id;
  std::string period;
  enum class State { kStarting, kRunning, kDone, kFailed } state = State::kStarting;
  std::int64_t done = 0;   // loans seen so far
  std::int64_t total = 0;  // loans to be seen, once the run has begun
  std::string summary;     // the run's summary JSON, once done
  int error_status = 0;    // once failed: the status and detail of its problem
  std::string error_detail;
  payroll::ErrorKind error_kind = payroll::ErrorKind::kFailure;
};

// What a job's work tells the table as it goes.
class JobProgress {
 public:
  virtual ~JobProgress() = default;
  // The run has begun (it holds what it writes): `total` loans to be seen.
  virtual void Begun(std::int64_t total) = 0;
  virtual void Seen(std::int64_t done) = 0;
};

class Jobs {
 public:
  Jobs() = default;
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  ~Jobs();

  // The work of a job: returns the summary JSON, or throws (HttpError for a
  // failure with its status, Error otherwise).
  using Work = std::function<std::string(JobProgress&)>;

  // Starts `work` for `period` on a thread of its own and waits until it
  // has begun (Begun) or ended; returns the job as it is then.
  JobView Start(const std::string& period, Work work);

  // The job `id`, if there is one.
  std::optional<JobView> Find(const std::string& id) const;

  // Waits until every job has ended.
  void Wait();

 private:
  struct Job;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  // The threads not joined yet, with their jobs: those of ended jobs are
  // joined at the next Start, so that a long-lived service keeps none.
  std::vector<std::pair<std::shared_ptr<Job>, std::thread>> threads_;
};

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_JOBS_H_
