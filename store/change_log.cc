/*
 * Appends rows to CHANGE_LOG through one INSERT, prepared when the writer is made and then bound,
 * stepped and reset for each row. The kind, period and run are fixed per writer, while the table,
 * column and values come with each Add. Row numbers are counted in memory after a single query for
 * the log's end.
 */
#include "store/change_log.h"

#include <utility>

namespace pgksi::payroll {

ChangeLog::ChangeLog(Database& db, std::string kind, std::string period, std::int64_t run,
                     std::int64_t seq_offset, Statement::Sending sending)
    : insert_(db,
              "INSERT INTO CHANGE_LOG (SEQ, KIND, PERIODO, RUN, TABLA, N_PRESTAMO, CONCEPTO, "
              "COLUMNA, ANTES, DESPUES) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              sending),
      kind_(std::move(kind)),
      period_(std::move(period)),
      run_(run),
      seq_offset_(seq_offset),
      db_(db) {}

std::int64_t ChangeLog::Add(std::string_view table, std::string_view n_prestamo,
                            std::string_view concept_code, std::string_view column,
                            const std::optional<std::string>& before,
                            const std::optional<std::string>& after) {
  // With a highest SEQ of 41 and an offset of 1000, the first row gets 1042 and the next 1043,
  // without another query.
  if (next_ == 0) next_ = LastSeq(db_) + 1 + seq_offset_;
  const std::int64_t seq = next_++;
  insert_.BindInt(1, seq).BindText(2, kind_).BindText(3, period_).BindInt(4, run_);
  insert_.BindText(5, table).BindText(6, n_prestamo).BindText(7, concept_code);
  insert_.BindText(8, column);
  if (before) {
    insert_.BindText(9, *before);
  } else {
    insert_.BindNull(9);
  }
  if (after) {
    insert_.BindText(10, *after);
  } else {
    insert_.BindNull(10);
  }
  insert_.Step();
  insert_.Reset();
  return seq;
}

std::int64_t ChangeLog::LastSeq(Database& db) {
  Statement s(db, "SELECT coalesce(max(SEQ), 0) FROM CHANGE_LOG");
  s.Step();
  return s.Int(0);
}

}  // namespace pgksi::payroll
