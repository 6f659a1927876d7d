// store/postgres/conninfo.h: a connection text as libpq reads it, and the
// form in which it is shown.
//
// A --db connection text (names.h) is read by libpq's own parser
// (PQconninfoParse), never by a parser of ours: what the engine checks and
// shows is then exactly what libpq would use. A URI's user part, its
// percent-encoded query keys ("%70assword=") and a keyword string's quotes
// and backslash escapes are undone as libpq undoes them, so that a password
// hidden in any of them is found.
//
// A text that carries a password (the keyword password, or sslpassword, the
// pass phrase of the client's key) is refused: the password would show in
// command lines, process listings, shell histories and the arguments of a
// run's workers. libpq takes it from PGPASSWORD, the password file
// (PGPASSFILE, ~/.pgpass) or a service file instead.
//
// Every form in which the engine shows a connection (messages, summaries,
// the command line of a run's workers) is built from the parsed keywords,
// with the password left out, never from the text as the user wrote it.
#ifndef PGKSI_STORE_POSTGRES_CONNINFO_H_
#define PGKSI_STORE_POSTGRES_CONNINFO_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pgksi::payroll {

// The keywords that a connection text gives, with their values as libpq
// reads them, in libpq's order of keywords.
class ConnectionText {
 public:
  using Keywords = std::vector<std::pair<std::string, std::string>>;

  explicit ConnectionText(Keywords given) : given_(std::move(given)) {}

  const Keywords& given() const { return given_; }
  // The value that the text gives `keyword`, or nullptr when it gives none.
  const std::string* Value(std::string_view keyword) const;

  // The keywords as a libpq keyword string, password left out: host, port,
  // dbname and user first, then the others in libpq's order, each value
  // quoted when it must be ('...' with \' and \\). libpq reads it back to
  // the same keywords, so it is itself a connection text for the same
  // database (a run's workers connect by it). A text that gives nothing
  // (all from the environment) is shown as "postgresql://".
  std::string Shown() const;

 private:
  Keywords given_;
};

// Reads `text` with libpq's parser. Throws Error of kind kBadInput, before
// anything connects, when libpq cannot read it (with libpq's reason, every
// quoted excerpt of the text left out), when it carries a password, or when
// its database name is itself a connection text (libpq would take it as a
// name, and show it). REQUIRES: a build with libpq.
ConnectionText ReadConnectionText(std::string_view text);

// How the connection text `text` is shown: ReadConnectionText(text).Shown(),
// or, when it is refused, a placeholder that holds nothing of it. Never
// throws. In a build without libpq, always the placeholder.
std::string ShownConnectionText(std::string_view text);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_POSTGRES_CONNINFO_H_
