/*
 * Runs each job's work on its own thread and keeps its progress and outcome in a table looked up
 * by id. Start enters the job, launches the thread and blocks on changed_ until the view leaves
 * kStarting; the thread moves the view on through TableProgress and then writes the outcome. Once
 * a thread exists, its view is read and written under mutex_.
 */
#include "serve/jobs.h"

#include <openssl/rand.h>

#include <cstdio>
#include <exception>
#include <new>

#include "serve/problem.h"

namespace pgksi::serve {
namespace {

// 16 random bytes in hexadecimal: an id that no client guesses.
std::string NewJobId() {
  unsigned char bytes[16] = {};
  // RAND_bytes returns 1 on success only; throwing here leaves no table entry and no thread
  // behind.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw payroll::Error(payroll::ErrorKind::kFailure, "cannot draw a job id");
  }
  std::string id;
  for (unsigned char b : bytes) {
    // Two digits and the terminating null: byte 0x0a gives "0a", so 16 bytes give 32 characters.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    id += buf;
  }
  return id;
}

}  // namespace

struct Jobs::Job {
  JobView view;
};

namespace {

class TableProgress : public JobProgress {
 public:
  TableProgress(std::mutex& mutex, std::condition_variable& changed, JobView& view)
      : mutex_(mutex), changed_(changed), view_(view) {}
  void Begun(std::int64_t total) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      view_.state = JobView::State::kRunning;
      view_.total = total;
    }
    changed_.notify_all();
  }
  void Seen(std::int64_t done) override {
    // No notify here: the one waiter, Start, looks at the state, which this does not change.
    std::lock_guard<std::mutex> lock(mutex_);
    view_.done = done;
  }

 private:
  std::mutex& mutex_;
  std::condition_variable& changed_;
  JobView& view_;
};

}  // namespace

// Destroying a joinable std::thread would end the process, so they are joined first.
Jobs::~Jobs() { Wait(); }

JobView Jobs::Start(const std::string& period, Work work) {
  auto job = std::make_shared<Job>();
  job->view.id = NewJobId();
  job->view.period = period;
  std::vector<std::thread> ended;
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    const JobView::State state = it->first->view.state;
    if (state == JobView::State::kDone || state == JobView::State::kFailed) {
      ended.push_back(std::move(it->second));
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  // Joined without the lock, so that Find and the progress of running jobs are not held up.
  lock.unlock();
  for (std::thread& t : ended) t.join();  // each has only its return left
  lock.lock();
  jobs_[job->view.id] = job;
  threads_.emplace_back(job, std::thread([this, job, work = std::move(work)] {
    TableProgress progress(mutex_, changed_, job->view);
    std::string summary;
    int status = 0;
    std::string detail;
    payroll::ErrorKind kind = payroll::ErrorKind::kFailure;
    // HttpError and bad_alloc derive from std::exception, so their handlers must stand before its
    // own.
    try {
      summary = work(progress);
    } catch (const HttpError& e) {
      status = e.status();
      detail = e.what();
    } catch (const payroll::Error& e) {
      status = StatusOf(e);
      detail = e.what();
      kind = e.kind();
    } catch (const std::bad_alloc&) {
      status = 503;
      detail = "out of memory";
    } catch (const std::exception& e) {
      status = 500;
      detail = e.what();
    }
    {
      std::lock_guard<std::mutex> done(mutex_);
      if (status == 0) {
        job->view.state = JobView::State::kDone;
        job->view.summary = std::move(summary);
      } else {
        job->view.state = JobView::State::kFailed;
        job->view.error_status = status;
        job->view.error_detail = std::move(detail);
        job->view.error_kind = kind;
      }
    }
    changed_.notify_all();
  }));
  // Waiting releases the mutex, which the new thread needs for Begun. Work that throws before
  // Begun goes straight to kFailed and ends the wait too.
  changed_.wait(lock, [&] { return job->view.state != JobView::State::kStarting; });
  return job->view;
}

std::optional<JobView> Jobs::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second->view;
}

void Jobs::Wait() {
  std::vector<std::pair<std::shared_ptr<Job>, std::thread>> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out under the lock but joined outside it: a running job needs the mutex to finish, so
    // joining while holding it would deadlock.
    threads.swap(threads_);
  }
  for (auto& [job, thread] : threads) thread.join();
}

}  // namespace pgksi::serve
