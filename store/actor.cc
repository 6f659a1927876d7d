#include "store/actor.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "store/database.h"

namespace pgksi::payroll {

const char* ThroughName(Actor::Through through) {
  return through == Actor::Through::kService ? "service" : "cli";
}

Actor CommandLineActor() {
  Actor actor;
  const uid_t uid = getuid();
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    actor.who = found->pw_name;
  } else {
    actor.who = "uid " + std::to_string(uid);
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) actor.address = host;
  return actor;
}

void RecordShardRunner(Database& db, std::int64_t run, int shard, const Actor& actor) {
  Statement update(db,
                   "UPDATE RUN_SHARD SET RAN_BY = ?3, SERVER_ROLE = ?4 WHERE RUN = ?1 AND "
                   "SHARD = ?2");
  update.BindInt(1, run).BindInt(2, shard).BindText(3, actor.who).BindText(4, ServerRole(db));
  update.Step();
}

std::vector<std::string> RunnersOf(Database& db, std::int64_t run) {
  Statement s(db,
              "SELECT RAN_BY FROM RUN_SHARD WHERE RUN = ?1 AND RAN_BY <> '' GROUP BY RAN_BY "
              "ORDER BY min(SHARD)");
  s.BindInt(1, run);
  std::vector<std::string> people;
  while (s.Step()) people.emplace_back(s.Text(0));
  return people;
}

}  // namespace pgksi::payroll
