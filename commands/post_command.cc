#include "commands/post_command.h"

#include "posting/post.h"
#include "store/database.h"

namespace pgksi::payroll {

PostSummary PostCommand(const PostRequest& request) {
  Database db = Database::Open(request.db);
  PostOptions options;
  options.accept_rejected = request.accept_rejected;
  return PostPeriod(db, request.period, options);
}

ReopenSummary ReopenCommand(const ReopenRequest& request) {
  Database db = Database::Open(request.db);
  return request.mark_open ? MarkPeriodOpen(db, request.period)
                           : ReopenPeriod(db, request.period);
}

}  // namespace pgksi::payroll
