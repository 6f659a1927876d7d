#include "store/commit_log.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/values.h"
#include "store/database.h"

namespace pgksi::payroll {

std::string NewCommitMarker() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw Error(ErrorKind::kFailure, std::string("no random bytes for the transaction's "
                                                   "commit marker: getrandom: ") +
                                           std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string marker;
  marker.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    marker += kHex[b >> 4];
    marker += kHex[b & 0xF];
  }
  return marker;
}

std::string OsUserName() {
  // Not from the user database: its lookup (NSS) may load modules and ask
  // a directory server, and it fails badly when memory runs out at a commit.
  std::string name;
  const char* user = std::getenv("USER");
  if (user == nullptr || *user == '\0') user = std::getenv("LOGNAME");
  if (user != nullptr && *user != '\0') {
    name = user;
  } else {
    name = "uid " + std::to_string(geteuid());
  }
  for (char& c : name) {
    if (c < ' ' || c > '~') c = '?';
  }
  return name;
}

void WriteCommitMarker(Database& db, const std::string& marker, std::string_view command) {
  Statement insert(db,
                   "INSERT INTO COMMIT_LOG (ID, COMMAND, COMMITTED, BY_USER) "
                   "VALUES (?1, ?2, ?3, ?4)", Statement::kQueued);
  // A text, never NULL, when the command is empty.
  insert.BindText(1, marker).BindText(2, std::string(command)).BindText(3, UtcTimestamp());
  insert.BindText(4, OsUserName());
  insert.Step();
}

}  // namespace pgksi::payroll
