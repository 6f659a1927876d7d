// The runs of periods as jobs: POST /api/v1/periods/{period}/run,
// GET /api/v1/jobs/{id}.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/latin1.h"
#include "base/text.h"
#include "input/validate.h"
#include "run/run.h"
#include "run/shard_run.h"
#include "run/summary.h"
#include "serve/routes.h"

namespace pgksi::serve {
namespace {

using nlohmann::json;
using payroll::Error;
using payroll::ErrorKind;

// The service's runs make their calls in at least this many worker
// processes: the plug-in of the service's own process answers the requests
// served meanwhile (schedules, cases), one call at a time.
constexpr int kLeastRunWorkers = 2;

// Tells the job's table how far the run is.
// Once the run holds its lock, it waits as a command does for the rows
// that others hold briefly: the shards of one run, each finishing the run's
// RUN row.
class JobObserver : public payroll::RunObserver {
 public:
  JobObserver(JobProgress& progress, payroll::Database& db) : progress_(progress), db_(db) {}
  void Started(const payroll::RunSummary&, std::int64_t total) override {
    db_.SetBusyTimeout(payroll::kDefaultBusyTimeoutMs);
    progress_.Begun(total);
  }
  void Progress(std::int64_t seen) override { progress_.Seen(seen); }

 private:
  JobProgress& progress_;
  payroll::Database& db_;
};

const char* StateName(JobView::State state) {
  switch (state) {
    case JobView::State::kStarting:
    case JobView::State::kRunning:
      return "running";
    case JobView::State::kDone:
      return "done";
    case JobView::State::kFailed:
      break;
  }
  return "failed";
}

std::string JobJson(const JobView& job) {
  const json summary = job.state == JobView::State::kDone ? json::parse(job.summary) : json(nullptr);
  const json error = job.state == JobView::State::kFailed
                         ? json::parse(ProblemJson(job.error_status, job.error_detail))
                         : json(nullptr);
  return json({{"job", job.id},
               {"kind", "run"},
               {"period", job.period},
               {"state", StateName(job.state)},
               {"progress", {{"done", job.done}, {"total", job.total}}},
               {"summary", summary},
               {"error", error}})
             .dump(-1, ' ', false, json::error_handler_t::replace) +
         "\n";
}

// 404 unless `period` is in CPR.
void RequirePeriod(payroll::Database& db, const std::string& period) {
  payroll::Statement s(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1");
  s.BindText(1, period);
  if (!s.Step()) throw HttpError(404, "no period " + payroll::Quoted(period) + " in CPR");
}

// The answer for a job id that this process does not know. Jobs live in
// the memory of the process that started them, so after a restart a
// client polling an id it was given gets this: the answer says which
// process it asked (since when it serves, also as "service_started") and
// where the outcome of the run is kept whatever became of the process.
Reply UnknownJob(const ServiceState& service, const std::string& id) {
  json problem = json::parse(ProblemJson(
      404, "no job " + payroll::Quoted(id) + " in this service, which has served since " +
               service.started_at +
               ": a job is kept in the memory of the service that started it, and is gone "
               "once that service stops; whether its run was stored is in GET "
               "/api/v1/periods/{period} (the period's latest run) and GET "
               "/api/v1/audit?period={period} (each run, stored or not)"));
  problem["service_started"] = service.started_at;
  return Reply{404, kProblemContentType,
               problem.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"};
}

}  // namespace

std::vector<Route> RunRoutes() {
  return {
      {"POST", "/api/v1/periods/{period}/run", Role::kOperator,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         const json body = c.JsonObjectBody({"jobs", "shard"});
         int jobs = 1;
         if (body.contains("jobs")) {
           if (!body["jobs"].is_number_integer() || body["jobs"].get<std::int64_t>() < 1 ||
               body["jobs"].get<std::int64_t>() > 64) {
             throw HttpError(400, "jobs is a whole number from 1 to 64");
           }
           jobs = body["jobs"].get<int>();
         }
         std::optional<payroll::ShardSpec> shard;
         if (body.contains("shard")) {
           std::string error;
           if (body["shard"].is_string()) {
             shard = payroll::ParseShard(body["shard"].get<std::string>(), error);
           }
           if (!shard) {
             throw HttpError(400, "shard is a text \"I/N\" (the I-th of N shards)" +
                                      (error.empty() ? std::string() : ": " + error));
           }
         }
         RequirePeriod(c.reader(), period);
         ServiceState& service = c.service();
         const payroll::Actor actor = c.actor();
         // The writer is opened here, so that a database that cannot be
         // written is refused in the answer itself.
         auto db = std::make_shared<payroll::Database>(
             c.OpenWriter(shard ? kShardWriterWaitMs : kWriterWaitMs));
         const JobView job = service.jobs.Start(
             period, [&service, db, actor, period, jobs, shard](JobProgress& progress) {
               const auto start = std::chrono::steady_clock::now();
               JobObserver observer(progress, *db);
               payroll::RunOptions run;
               run.period = period;
               run.pgksi = service.pgksi;
               run.plugin_path = service.plugin_path;
               run.jobs = std::max(jobs, kLeastRunWorkers);
               run.shard = shard;
               run.on_query_error = payroll::QueryErrorPolicy::kStop;
               run.observer = &observer;
               run.actor = &actor;
               bool stored = false;
               try {
                 const payroll::RunOutcome outcome = payroll::RunPeriod(*db, run);
                 if (outcome.stopped) {
                   throw HttpError(
                       409, "stopped at the stop message of loan " +
                                payroll::Quoted(outcome.stopped->n_prestamo) + " (" +
                                latin1::ToUtf8(outcome.stopped->alert) +
                                "); nothing was stored");
                 }
                 stored = true;
                 progress.Seen(outcome.summary.loans_seen);
                 service.metrics.CountRun(
                     true, std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                               .count());
                 return payroll::RunSummaryJson(outcome.summary);
               } catch (...) {
                 if (!stored) {
                   service.metrics.CountRun(
                       false,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                           .count());
                 }
                 throw;
               }
             });
         // Another writer holds what the run needs: the answer says so at
         // once, and there is no job to look at.
         if (job.state == JobView::State::kFailed && job.error_kind == ErrorKind::kLocked) {
           throw HttpError(409, job.error_detail);
         }
         return Reply{202, kJsonContentType, json({{"job", job.id}}).dump() + "\n"};
       },
       "run"},
      {"GET", "/api/v1/jobs/{id}", Role::kOperator,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string id = c.PathParameter(1);
         const std::optional<JobView> job = c.service().jobs.Find(id);
         if (!job) return UnknownJob(c.service(), id);
         return JsonReply(JobJson(*job));
       }},
  };
}

}  // namespace pgksi::serve
