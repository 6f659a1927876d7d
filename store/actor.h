// store/actor.h: who acts on a payroll database, and through what.
//
// A person is a user name: on the command line the operating-system user's,
// on the service the name of the token the request carries
// (commands/tokens.h); a token named like an operating-system user is the same
// person. Each write records who made it (store/audit.h), and each shard of
// a run who stored it (RUN_SHARD.RAN_BY), so that the four-eyes rule
// (posting/four_eyes.h) can keep a person from posting their own run. On a
// database server the server's role of the connection is recorded beside
// the person (SERVER_ROLE): one service, one role, many people.
#ifndef PGKSI_STORE_ACTOR_H_
#define PGKSI_STORE_ACTOR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pgksi::payroll {

class Database;

struct Actor {
  enum class Through {
    kCommandLine,  // a pgksi command; `address` is the host's name
    kService,      // a request to pgksi serve; `address` is the client's address
  };
  std::string who;
  Through through = Through::kCommandLine;
  std::string address;
};

// "cli" or "service", as AUDIT.THROUGH holds it.
const char* ThroughName(Actor::Through through);

// The person who runs this process on this host: the name of its real user
// (getuid), or "uid N" when the system has no name for it, and the host's
// name.
Actor CommandLineActor();

// Records in shard `shard` of run `run` (its RUN_SHARD row, stored in the
// caller's open write transaction) that `actor` stored it, with the
// server's role of `db`. Throws Error.
void RecordShardRunner(Database& db, std::int64_t run, int shard, const Actor& actor);

// The people who stored the shards of run `run`, each once, by name; a
// shard stored before the database recorded it counts as nobody's. Throws
// Error.
std::vector<std::string> RunnersOf(Database& db, std::int64_t run);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_ACTOR_H_
