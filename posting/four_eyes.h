// posting/four_eyes.h: the four-eyes rule of posting.
//
// With the rule on (store/settings.h), a run is posted by someone other
// than whoever stored it: nobody who stored the run or a shard of it
// (store/actor.h RunnersOf) may post it. A person is a user name, the same
// on the command line and on the service. A shard stored before the
// database recorded who stores shards counts as nobody's. Reopening is not
// restricted by the rule.
#ifndef PGKSI_POSTING_FOUR_EYES_H_
#define PGKSI_POSTING_FOUR_EYES_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace pgksi::payroll {

class Database;
struct Actor;

// A post that the four-eyes rule refuses: an Error of kind kBadInput (the
// command line exits with 2), which the service answers with 403.
class FourEyesRefusal : public Error {
 public:
  explicit FourEyesRefusal(const std::string& message) : Error(ErrorKind::kBadInput, message) {}
};

// When the rule is on in `db`, throws FourEyesRefusal if `poster` stored
// run `run` of `period` or a shard of it, naming who stored it, or if no
// poster is named. Reads in the caller's transaction. Throws Error when the
// database fails.
void CheckFourEyes(Database& db, const Actor* poster, const std::string& period,
                   std::int64_t run);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_FOUR_EYES_H_
