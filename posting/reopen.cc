#include "posting/reopen.h"

#include "base/interrupt.h"
#include "base/work_stored.h"

#include <cstdio>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "base/values.h"
#include "payroll/validate.h"
#include "posting/carry.h"
#include "posting/period_order.h"
#include "store/change_log.h"
#include "store/database.h"
#include "store/meta.h"

namespace pgksi::payroll {

ReopenSummary ReopenPeriod(Database& db, const std::string& period) {
  Transaction transaction(db);
  ReopenSummary summary;
  summary.period = period;
  const std::string key = Quoted(period);

  const PeriodRow cpr = ReadPeriodRow(db, period);
  if (!cpr.posted) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " is not posted; there is nothing to reopen");
  }
  if (const std::optional<BlockingPeriod> later = LaterPostedPeriod(db, cpr)) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " is not the latest posted period of payroll type " +
                    Quoted(cpr.payroll_type) + ": " + std::to_string(later->count) +
                    " later period(s) are posted, the latest " + Quoted(later->code) +
                    " (from " + later->f_ini +
                    "), which carried the loans on from this post; reopen them first, the "
                    "latest first; nothing was reopened");
  }
  Statement post(db, "SELECT RUN, LOG_FIRST, LOG_LAST FROM POST WHERE PERIODO = ?1");
  post.BindText(1, period);
  if (!post.Step()) {
    throw Error(ErrorKind::kBadInput,
                "period " + key +
                    " is posted but has no post in POST (it was posted before the engine kept "
                    "a change log, or its CPR row says so): what it changed is not known, so "
                    "it cannot be undone; nothing was reopened");
  }
  summary.run_id = post.Int(0);
  const std::int64_t first = post.Int(1);
  const std::int64_t last = post.Int(2);

  // The post's values, last first: a value the post wrote twice goes back
  // to what it was before the first write.
  ChangeLog log(db, "reopen", period, summary.run_id);
  PutBack(db, period, key, first, last, log, summary);

  Statement drop(db, "DELETE FROM POST WHERE PERIODO = ?1");
  drop.BindText(1, period);
  drop.Step();
  Statement open(db, "UPDATE CPR SET ESTADO = 'open' WHERE CODIGO = ?1");
  open.BindText(1, period);
  open.Step();
  AdvanceChangeCount(db);
  const std::string stored = "period " + Quoted(period) + " is reopened";
  transaction.Commit();
  NoteWorkStored(stored.c_str());
  return summary;
}

std::string FormatReopenSummary(const ReopenSummary& s) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "pgksi reopen: period %s open again (the post of run %lld undone)\n"
                "  values put back      %10lld  of them %lld balances (SLD), the rest MSP dates\n"
                "  run the period again before posting it: its run predates the reopen\n",
                s.period.c_str(), static_cast<long long>(s.run_id),
                static_cast<long long>(s.values_restored),
                static_cast<long long>(s.balances_restored));
  return buf;
}

}  // namespace pgksi::payroll
