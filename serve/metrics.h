// serve/metrics.h: what the service counts, in Prometheus's text format
// (GET /metrics).
//
//   pgksi_http_requests_total{method,path,status}        counter
//   pgksi_http_request_duration_seconds{path}            histogram
//   pgksi_runs_total{outcome}, pgksi_run_seconds_total   counter
//
// `path` is the template of the route that answered
// ("/api/v1/periods/{period}"), never the path as asked, so that the
// series stay few whatever the clients ask; "unmatched" for a path of no
// route. Thread-safe.
#ifndef PGKSI_SERVE_METRICS_H_
#define PGKSI_SERVE_METRICS_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace pgksi::serve {

class Metrics {
 public:
  // One request answered with `status` after `seconds`.
  void CountRequest(const std::string& method, const std::string& path, int status,
                    double seconds);
  // One run of a period by the service, stored or not, that took `seconds`.
  void CountRun(bool stored, double seconds);

  // Every series, in the text exposition format 0.0.4.
  std::string Text() const;

 private:
  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                       0.1,   0.25,   0.5,   1,    2.5,   10};
  struct Histogram {
    std::array<std::uint64_t, kBuckets.size()> buckets{};  // each counts those at or below it
    std::uint64_t count = 0;
    double sum = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, std::string, int>, std::uint64_t> requests_;
  std::map<std::string, Histogram> durations_;
  std::uint64_t runs_stored_ = 0;
  std::uint64_t runs_not_stored_ = 0;
  double run_seconds_ = 0;
};

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_METRICS_H_
