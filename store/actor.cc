#include "store/actor.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "store/database.h"

namespace pgksi::payroll {

const char* ThroughName(Actor::Through through) {
  return through == Actor::Through::kService ? "service" : "cli";
}

namespace {

// The name of `uid` in the password file, or "" when it has none. Read
// with the caller's buffer: the system's user database (getpwuid_r, through
// its name service modules) is asked only for a user that the file lacks,
// since glibc's modules do not survive an allocation that fails. Throws
// std::bad_alloc when memory runs out.
std::string NameInPasswordFile(uid_t uid) {
  std::FILE* file = std::fopen("/etc/passwd", "re");
  if (file == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return "";
  }
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  std::string name;
  int read = 0;
  while ((read = fgetpwent_r(file, &entry, buffer, sizeof buffer, &found)) == 0) {
    if (found->pw_uid == uid && found->pw_name != nullptr) {
      name = found->pw_name;
      break;
    }
  }
  std::fclose(file);
  if (name.empty() && read == ENOMEM) throw std::bad_alloc();
  return name;
}

}  // namespace

Actor CommandLineActor() {
  Actor actor;
  const uid_t uid = getuid();
  actor.who = NameInPasswordFile(uid);
  if (actor.who.empty()) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
      actor.who = found->pw_name;
    }
  }
  if (actor.who.empty()) actor.who = "uid " + std::to_string(uid);
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) actor.address = host;
  return actor;
}

void RecordShardRunner(Database& db, std::int64_t run, int shard, const Actor& actor) {
  Statement update(db,
                   "UPDATE RUN_SHARD SET RAN_BY = ?3, SERVER_ROLE = ?4 WHERE RUN = ?1 AND "
                   "SHARD = ?2", Statement::kQueued);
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
