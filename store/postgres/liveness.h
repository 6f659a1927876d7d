// store/postgres/liveness.h: how the engine's connections, and their
// sessions on the server, find out that the other end is gone.
//
// A runner on another machine than its database server can be cut off (a
// link, a switch, a firewall, a failover). TCP alone tells neither end for
// minutes: a side that waits for a reply sends nothing and learns nothing,
// and unacknowledged data is sent again for some 15 minutes. Meanwhile the
// runner's command hangs and its session on the server keeps its
// transaction, and with it the database's write lock (connection.h), so that
// no other host's post or run can go ahead. The engine therefore sets, on
// every connection of its own:
//
//   on its side (libpq keywords), unless the connection text gives them
//     keepalives=1, keepalives_idle=10, keepalives_interval=5,
//     keepalives_count=3   a silent link is probed after 10 s, then every 5 s
//     tcp_user_timeout=20000   sent data unacknowledged for 20 s, or probes
//                          unanswered 20 s after the last word from the
//                          server, end the connection
//     connect_timeout=10   (unless PGCONNECT_TIMEOUT is set) a host that does
//                          not answer is given up, and the next one of a
//                          multi-host text tried, after 10 s
//   so a command cut off ends within about 20 s, and within 30 s at most;
//
//   on the server's side, for its own sessions (SET after connecting,
//   unless the connection text's options, or PGOPTIONS, name them)
//     tcp_keepalives_idle=10s, tcp_keepalives_interval=5s,
//     tcp_keepalives_count=3, tcp_user_timeout=20s
//                          the session finds its runner gone within about
//                          25 s, also while it waits for the runner's rows
//                          (a COPY) or for its next statement
//     client_connection_check_interval=5s
//                          a session busy with a statement (or waiting for
//                          a lock) looks at its connection every 5 s, and
//                          ends when it is gone, rather than at the
//                          statement's end
//     idle_in_transaction_session_timeout=120s
//                          a runner that is alive but stuck (stopped, or
//                          left at a question) holds a transaction at most
//                          2 minutes past its last statement
//   so the session of a runner cut off, and the locks of its transaction,
//   are gone within about 25 s, and within 60 s at most.
//
// A server that does not know a setting (an older one) or refuses it (a
// platform without the connection check) is left with its own.
#ifndef PGKSI_STORE_POSTGRES_LIVENESS_H_
#define PGKSI_STORE_POSTGRES_LIVENESS_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pgksi::payroll {

class ConnectionText;

struct LivenessSetting {
  const char* name;
  const char* value;
  // The environment variable by which libpq gives the keyword a value of
  // the user's, or nullptr.
  const char* variable = nullptr;
};

// The libpq keywords, with their values.
extern const std::array<LivenessSetting, 6> kClientLiveness;
// The server's settings for the engine's sessions, with their values.
extern const std::array<LivenessSetting, 6> kServerLiveness;

// The libpq keywords and values of kClientLiveness that `text` does not
// give and whose environment variable is not set.
std::vector<std::pair<std::string, std::string>> ClientLiveness(const ConnectionText& text);

// The SET statements ("SET name = 'value'; ...") of the settings of
// kServerLiveness that the connection's options (the text's `options`,
// else PGOPTIONS) do not name; "" when they name all.
std::string ServerLivenessSql(const ConnectionText& text);
// Each of those statements alone, for a server that refuses one of them.
std::vector<std::string> ServerLivenessStatements(const ConnectionText& text);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_POSTGRES_LIVENESS_H_
