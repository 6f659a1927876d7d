// commands/post_command.h: `pgksi post`, the close of a payroll period
// (posting/post.h), and `pgksi reopen`, the undoing of a payroll type's
// latest post (posting/reopen.h).
#ifndef PGKSI_COMMANDS_POST_COMMAND_H_
#define PGKSI_COMMANDS_POST_COMMAND_H_

#include <string>

#include "posting/post_summary.h"
#include "posting/reopen.h"
#include "store/database.h"

namespace pgksi::payroll {

struct PostRequest {
  std::string db;      // the payroll database: a file or a connection text
  std::string period;  // CPR.CODIGO
  // Post a run that left loans out for bad input; they are listed.
  bool accept_rejected = false;
  // Who posts (store/actor.h): the post is audited, stored or not, and the
  // four-eyes rule applies (posting/four_eyes.h). None: not audited, and
  // refused while the rule is on.
  const Actor* actor = nullptr;
  // How long the post waits for another writer's lock.
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
};

// Posts the period in one write transaction, beside which reading commands
// see the database as committed. Throws Error as PostPeriod does (a
// refusal of the four-eyes rule is a FourEyesRefusal), and
// kBadInput for a database that is missing, read-only or of another schema.
PostSummary PostCommand(const PostRequest& request);

struct ReopenRequest {
  std::string db;      // the payroll database: a file or a connection text
  std::string period;  // CPR.CODIGO
  // For a period marked posted that no post carried (no POST row): mark it
  // open and change nothing else (MarkPeriodOpen).
  bool mark_open = false;
  const Actor* actor = nullptr;  // who reopens: audited, reopened or not
  // How long the reopen waits for another writer's lock.
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
};

// Reopens the period (or marks it open) in one write transaction. Throws
// Error as ReopenPeriod and MarkPeriodOpen do, and kBadInput for a database
// that is missing, read-only or of another schema.
ReopenSummary ReopenCommand(const ReopenRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_POST_COMMAND_H_
