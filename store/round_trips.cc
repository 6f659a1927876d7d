// The count of round trips, and its report at exit.
#include "store/round_trips.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pgksi::payroll {
namespace {

std::atomic<std::int64_t> round_trips{0};

// Prints the count when the process ends normally, if asked for; a static
// object's destructor, so that every command has it without a call of its
// own. A process that counted none (SQLite) prints nothing.
struct ReportAtExit {
  ~ReportAtExit() {
    const char* asked = std::getenv("PGKSI_ROUND_TRIPS");
    if (asked == nullptr || *asked == '\0' || std::strcmp(asked, "0") == 0) return;
    const std::int64_t n = round_trips.load();
    if (n == 0) return;
    std::fprintf(stderr, "pgksi: %lld round trips to the database server\n",
                 static_cast<long long>(n));
  }
} report_at_exit;

}  // namespace

void CountRoundTrip(std::int64_t n) { round_trips.fetch_add(n, std::memory_order_relaxed); }

std::int64_t RoundTrips() { return round_trips.load(std::memory_order_relaxed); }

}  // namespace pgksi::payroll
