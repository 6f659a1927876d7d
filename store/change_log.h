// store/change_log.h: the values that posts, reopens and runs replace in the
// payroll tables, as CHANGE_LOG keeps them (store/schema.cc).
//
// Each write of a loan's balance or dates by the engine is logged with the
// value it replaced and the value it wrote, in the writer's transaction, so
// that the log holds exactly what was committed. Reopen puts a post's values
// back from its rows; `pgksi case` of an earlier run undoes, in memory, what
// was logged after the run began.
#ifndef PGKSI_STORE_CHANGE_LOG_H_
#define PGKSI_STORE_CHANGE_LOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.h"

namespace pgksi::payroll {

class ChangeLog {
 public:
  // A writer of rows of `kind` ("post", "reopen", "run") for `period` and
  // `run`, numbered from the log's end on; `seq_offset` further on (a shard
  // of a run, whose rows keep apart from those of the shards that commit at
  // the same time: run/shard_run.h). REQUIRES: a write transaction is open on
  // `db`, which outlives it. With Statement::kBatched as `sending`, the rows
  // go with the transaction's other batched rows (a run's), a failure of
  // one reported by a later statement or the commit.
  ChangeLog(Database& db, std::string kind, std::string period, std::int64_t run,
            std::int64_t seq_offset = 0, Statement::Sending sending = Statement::kEach);

  // Logs that `column` of the loan `n_prestamo` (and, in SLD, `concept_code`)
  // in `table` went from `before` to `after` (texts; none for NULL). Returns
  // the row's SEQ.
  std::int64_t Add(std::string_view table, std::string_view n_prestamo,
                   std::string_view concept_code, std::string_view column,
                   const std::optional<std::string>& before,
                   const std::optional<std::string>& after);

  // The highest SEQ of the log (0 when it is empty).
  static std::int64_t LastSeq(Database& db);

 private:
  Statement insert_;
  std::string kind_;
  std::string period_;
  std::int64_t run_;
  std::int64_t seq_offset_;
  std::int64_t next_ = 0;  // 0 until the first Add reads the log's end
  Database& db_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_CHANGE_LOG_H_
