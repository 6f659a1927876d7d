/*
 * Lets a post through by returning and stops it by throwing; the messages say nothing was posted,
 * so the check has to run before the post writes.
 */
#include "posting/four_eyes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "input/validate.h"
#include "store/actor.h"
#include "store/settings.h"

namespace pgksi::payroll {

void CheckFourEyes(Database& db, const Actor* poster, const std::string& period,
                   std::int64_t run) {
  if (!FourEyes(db)) return;
  const std::string what = "run " + std::to_string(run) + " of period " + Quoted(period);
  // Tested before poster->who is read below; with the rule off, a null poster has already passed.
  if (poster == nullptr) {
    throw FourEyesRefusal("four-eyes is on, and the post of " + what +
                          " names nobody who posts it; nothing was posted");
  }
  const std::vector<std::string> runners = RunnersOf(db, run);
  // An exact match of names; an empty list matches nobody, so the post passes.
  if (std::find(runners.begin(), runners.end(), poster->who) == runners.end()) return;
  std::string by;
  // Three runners a, b, c read "a", "b" and "c"; two are joined by " and " alone.
  for (std::size_t i = 0; i < runners.size(); ++i) {
    by += (i == 0 ? "" : i + 1 == runners.size() ? " and " : ", ") + Quoted(runners[i]);
  }
  throw FourEyesRefusal("four-eyes is on: " + what + " was stored by " + by + ", and " +
                        Quoted(poster->who) +
                        " may not post a run they stored; another person posts it; nothing was "
                        "posted");
}

}  // namespace pgksi::payroll
