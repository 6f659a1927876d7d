// store/round_trips.h: how many times this process waited for a database
// server's reply.
//
// Over a slow link a command's time is its round trips times the link's
// round trip, so the engine keeps them few: a run reads its loans and
// writes its rows in large pieces, not a statement per loan. The PostgreSQL
// backend counts each wait here (a statement sent and its reply read, a
// prepare, a COPY begun and a COPY ended, a pipeline's sync, a session's
// set-up); SQLite, which has no server, counts none.
//
// With the environment variable PGKSI_ROUND_TRIPS set (to anything but ""
// or "0"), the process prints the count to standard error as it ends:
//
//   pgksi: 14 round trips to the database server
//
// which is how scripts/net-test.sh and the round-trip test read it.
#ifndef PGKSI_STORE_ROUND_TRIPS_H_
#define PGKSI_STORE_ROUND_TRIPS_H_

#include <cstdint>

namespace pgksi::payroll {

// Counts one round trip (`n` of them). Thread-safe.
void CountRoundTrip(std::int64_t n = 1);
// The round trips counted since the process began.
std::int64_t RoundTrips();

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_ROUND_TRIPS_H_
