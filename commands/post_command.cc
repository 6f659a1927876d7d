/*
 * Turns a post or reopen request into one call of the posting code, on a connection opened just
 * for it. No open mode is named, so the default of Database::Open applies; the busy timeout comes
 * from the request.
 */
#include "commands/post_command.h"

#include "posting/post.h"
#include "store/database.h"

namespace pgksi::payroll {

PostSummary PostCommand(const PostRequest& request) {
  Database db = Database::Open(request.db, {.busy_timeout_ms = request.busy_timeout_ms});
  PostOptions options;
  options.accept_rejected = request.accept_rejected;
  options.actor = request.actor;
  return PostPeriod(db, request.period, options);
}

ReopenSummary ReopenCommand(const ReopenRequest& request) {
  Database db = Database::Open(request.db, {.busy_timeout_ms = request.busy_timeout_ms});
  return request.mark_open ? MarkPeriodOpen(db, request.period, request.actor)
                           : ReopenPeriod(db, request.period, request.actor);
}

}  // namespace pgksi::payroll
