/*
 * Counts requests and runs in memory and writes the totals out as text. The counting methods and
 * Text take the same mutex, so one text shows a single moment: a request's counter and its
 * histogram move together. Values only grow, from zero at construction.
 */
#include "serve/metrics.h"

#include <cstdio>

namespace pgksi::serve {
namespace {

// A label's value, escaped as the format asks.
std::string Label(const std::string& value) {
  std::string out;
  for (char c : value) {
    // Backslash and quote get a backslash before them, and a newline becomes the two characters
    // \n, since a raw one would end the sample's line.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string Number(double value) {
  char buf[32];
  // Nine significant digits without trailing zeros: 0.0025 stays "0.0025" and 10.0 becomes "10".
  std::snprintf(buf, sizeof buf, "%.9g", value);
  return buf;
}

}  // namespace

void Metrics::CountRequest(const std::string& method, const std::string& path, int status,
                           double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_[{method, path, status}];
  Histogram& h = durations_[path];
  // Buckets are cumulative, so there is no break at the first match: 0.03 s raises the seven from
  // 0.05 to 10. A request over 10 s raises none of them, only count and sum.
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++h.buckets[i];
  }
  ++h.count;
  h.sum += seconds;
}

void Metrics::CountRun(bool stored, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++(stored ? runs_stored_ : runs_not_stored_);
  run_seconds_ += seconds;
}

std::string Metrics::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out =
      "# HELP pgksi_http_requests_total Requests answered, by method, route and status.\n"
      "# TYPE pgksi_http_requests_total counter\n";
  for (const auto& [key, count] : requests_) {
    const auto& [method, path, status] = key;
    out += "pgksi_http_requests_total{method=\"" + Label(method) + "\",path=\"" + Label(path) +
           "\",status=\"" + std::to_string(status) + "\"} " + std::to_string(count) + "\n";
  }
  out +=
      "# HELP pgksi_http_request_duration_seconds Time from a request's start to its answer, by "
      "route.\n"
      "# TYPE pgksi_http_request_duration_seconds histogram\n";
  for (const auto& [path, h] : durations_) {
    const std::string label = "path=\"" + Label(path) + "\"";
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
      out += "pgksi_http_request_duration_seconds_bucket{" + label + ",le=\"" +
             Number(kBuckets[i]) + "\"} " + std::to_string(h.buckets[i]) + "\n";
    }
    // The +Inf bucket holds every request, so it equals count and needs no slot in buckets.
    out += "pgksi_http_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
           std::to_string(h.count) + "\n";
    out += "pgksi_http_request_duration_seconds_sum{" + label + "} " + Number(h.sum) + "\n";
    out += "pgksi_http_request_duration_seconds_count{" + label + "} " + std::to_string(h.count) +
           "\n";
  }
  // Unlike the request series, which appear with their first request, these are written even at
  // zero.
  out +=
      "# HELP pgksi_runs_total Runs of periods by the service, by outcome.\n"
      "# TYPE pgksi_runs_total counter\n"
      "pgksi_runs_total{outcome=\"stored\"} " +
      std::to_string(runs_stored_) + "\npgksi_runs_total{outcome=\"not_stored\"} " +
      std::to_string(runs_not_stored_) +
      "\n# HELP pgksi_run_seconds_total Seconds that the service's runs took.\n"
      "# TYPE pgksi_run_seconds_total counter\npgksi_run_seconds_total " +
      Number(run_seconds_) + "\n";
  return out;
}

}  // namespace pgksi::serve
