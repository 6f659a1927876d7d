#include "posting/reopen.h"

#include "base/interrupt.h"
#include "base/work_stored.h"

#include <cstdio>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_line.h"
#include "base/text.h"
#include "base/values.h"
#include "input/validate.h"
#include "store/audit.h"
#include "store/period_order.h"
#include "store/change_log.h"
#include "store/database.h"
#include "store/meta.h"

namespace pgksi::payroll {
namespace {

std::optional<std::string> Nullable(const Statement& s, int column) {
  if (s.IsNull(column)) return std::nullopt;
  return std::string(s.Text(column));
}

std::string Shown(const std::optional<std::string>& value) {
  return value ? Quoted(*value) : std::string("NULL");
}

// The values a post writes, each read and written by its own statements.
// SLD rows are keyed by loan and concept, MSP rows by loan (?2 unused).
struct Target {
  const char* table;
  const char* column;
  const char* read;
  const char* write;  // ?3 is the value put back
};
constexpr Target kTargets[] = {
    {"SLD", "SALDO", "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2",
     "UPDATE SLD SET SALDO = ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2"},
    {"MSP", "F_ULT_DSCTO", "SELECT F_ULT_DSCTO FROM MSP WHERE N_PRESTAMO = ?1 AND ?2 = ?2",
     "UPDATE MSP SET F_ULT_DSCTO = ?3 WHERE N_PRESTAMO = ?1 AND ?2 = ?2"},
    {"MSP", "F_ULT_INT", "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = ?1 AND ?2 = ?2",
     "UPDATE MSP SET F_ULT_INT = ?3 WHERE N_PRESTAMO = ?1 AND ?2 = ?2"},
};

// Refuses to reopen `cpr` when a later period of its payroll type is
// posted: that post carried the loans on from this period's. `done` ends
// the message: "nothing was `done`".
void RefuseUnlessLatestPosted(Database& db, const PeriodRow& cpr, const char* done) {
  if (const std::optional<BlockingPeriod> later = LaterPostedPeriod(db, cpr)) {
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(cpr.code) + " is not the latest posted period of payroll type " +
                    Quoted(cpr.payroll_type) + ": " + std::to_string(later->count) +
                    " later period(s) are posted, the latest " + Quoted(later->code) +
                    " (from " + later->f_ini +
                    "), which carried the loans on from this post; reopen them first, the "
                    "latest first; nothing was " + done);
  }
}

// The post in effect of a period: its run and its rows of the change log.
struct PostInEffect {
  std::int64_t run = 0;
  std::int64_t log_first = 0;
  std::int64_t log_last = 0;
};

// The post of `period` (CPR row `cpr`) that a reopen undoes, refusing a
// period that is not posted, not the latest posted of its payroll type, or
// posted without a post in POST. A period whose CPR row says open while
// POST holds its post (its state changed by other means than post and
// reopen) is reopened all the same: undoing the post is what makes it open.
PostInEffect PostToUndo(Database& db, const std::string& period, const PeriodRow& cpr) {
  const std::string key = Quoted(period);
  Statement post(db, "SELECT RUN, LOG_FIRST, LOG_LAST FROM POST WHERE PERIODO = ?1");
  post.BindText(1, period);
  const bool in_effect = post.Step();
  if (!cpr.posted && !in_effect) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " is not posted; there is nothing to reopen");
  }
  RefuseUnlessLatestPosted(db, cpr, "reopened");
  if (!in_effect) {
    throw Error(ErrorKind::kBadInput,
                "period " + key +
                    " is posted but has no post in POST (it was posted before the engine kept "
                    "a change log, or its CPR row says so): what it changed is not known, so "
                    "it cannot be undone; nothing was reopened. If no post ever carried its "
                    "loans (marked posted by an import), --mark-open marks it open");
  }
  return {post.Int(0), post.Int(1), post.Int(2)};
}

// Puts back the values that the post `post` of `period` wrote, one row of
// its change log at a time, last first, each where it still holds what the
// post wrote; logs each as a reopen, and counts them into the summary.
class ValueRestorer {
 public:
  ValueRestorer(Database& db, const std::string& period, const PostInEffect& post,
                ReopenSummary& summary)
      : db_(db),
        period_(period),
        key_(Quoted(period)),
        post_(post),
        summary_(summary),
        log_(db, "reopen", period, summary.run_id) {}

  // Puts back the value of the change-log row `row` (SEQ, KIND, PERIODO,
  // TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES).
  void Restore(const Statement& row);

 private:
  static constexpr std::size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

  Database& db_;
  const std::string& period_;
  const std::string key_;
  const PostInEffect& post_;
  ReopenSummary& summary_;
  ChangeLog log_;
  std::optional<Statement> reads_[kTargetCount], writes_[kTargetCount];
};

void ValueRestorer::Restore(const Statement& rows) {
  const std::string seq = std::to_string(rows.Int(0));
  const std::string table(rows.Text(3));
  const std::string loan(rows.Text(4));
  const std::string concept_code(rows.Text(5));
  const std::string column(rows.Text(6));
  const std::optional<std::string> before = Nullable(rows, 7);
  const std::optional<std::string> after = Nullable(rows, 8);
  if (rows.Text(1) != "post" || !SameText(rows.Text(2), period_)) {
    throw Error(ErrorKind::kBadInput,
                "CHANGE_LOG row " + seq + ", in the range of the post of " + key_ + " (" +
                    std::to_string(post_.log_first) + " to " + std::to_string(post_.log_last) +
                    "), is of " + std::string(rows.Text(1)) + " of period " +
                    Quoted(rows.Text(2)) + "; the log does not match POST, nothing was reopened");
  }
  std::size_t t = 0;
  while (t < kTargetCount && !(table == kTargets[t].table && column == kTargets[t].column)) ++t;
  if (t == kTargetCount) {
    throw Error(ErrorKind::kBadInput, "CHANGE_LOG row " + seq + " of the post of " + key_ +
                                          " names " + table + "." + column +
                                          ", which a post does not write; nothing was "
                                          "reopened");
  }
  const bool balance = table == "SLD";
  const std::string where = table + " " + Quoted(loan) +
                            (balance ? " " + Quoted(concept_code) : std::string()) + " " + column;

  // What the value is now, in the form the log keeps.
  if (!reads_[t]) reads_[t].emplace(db_, kTargets[t].read);
  Statement& read = *reads_[t];
  read.BindText(1, loan).BindText(2, concept_code);
  if (!read.Step()) {
    throw Error(ErrorKind::kBadInput, where + ": the row that the post of " + key_ +
                                          " changed is gone; nothing was reopened");
  }
  std::optional<std::string> now;
  if (!read.IsNull(0)) now = balance ? FormatReal(read.Real(0)) : std::string(read.Text(0));
  if (now != after) {
    throw Error(ErrorKind::kBadInput,
                where + " is " + Shown(now) + ", not " + Shown(after) + " as the post of " +
                    key_ + " left it (CHANGE_LOG row " + seq +
                    "): it changed since, and putting back " + Shown(before) +
                    " would lose that change; nothing was reopened");
  }

  read.Reset();
  if (!writes_[t]) writes_[t].emplace(db_, kTargets[t].write);
  Statement& write = *writes_[t];
  write.BindText(1, loan).BindText(2, concept_code);
  if (!before) {
    write.BindNull(3);
  } else if (balance) {
    double value = 0;
    if (!ParseReal(*before, value)) {
      throw Error(ErrorKind::kBadInput, "CHANGE_LOG row " + seq + ": ANTES " + Quoted(*before) +
                                            " is not an amount; nothing was reopened");
    }
    write.BindReal(3, value);
  } else {
    write.BindText(3, *before);
  }
  write.Step();
  write.Reset();
  log_.Add(table, loan, concept_code, column, after, before);
  ++summary_.values_restored;
  if (balance) ++summary_.balances_restored;
}

// Puts back every value of the post's change log, last first (a value the
// post wrote twice goes back to what it was before the first write), and
// refuses a log with rows missing.
void RestoreValues(Database& db, const std::string& period, const PostInEffect& post,
                   ReopenSummary& summary) {
  Statement rows(db,
                 "SELECT SEQ, KIND, PERIODO, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES "
                 "FROM CHANGE_LOG WHERE SEQ BETWEEN ?1 AND ?2 ORDER BY SEQ DESC");
  rows.BindInt(1, post.log_first).BindInt(2, post.log_last);
  ValueRestorer restorer(db, period, post, summary);
  std::int64_t seen = 0;
  while (rows.Step()) {
    ThrowIfInterrupted();
    ++seen;
    restorer.Restore(rows);
  }
  if (post.log_first > 0 && seen != post.log_last - post.log_first + 1) {
    throw Error(ErrorKind::kBadInput,
                "the post of " + Quoted(period) + " logged CHANGE_LOG rows " +
                    std::to_string(post.log_first) + " to " + std::to_string(post.log_last) +
                    ", but " + std::to_string(seen) + " of them are there; nothing was reopened");
  }
}

// The period open again: CPR says so, and the payroll's change count
// advances, so that every stored run is stale.
void MarkOpen(Database& db, const std::string& period) {
  Statement open(db, "UPDATE CPR SET ESTADO = 'open' WHERE CODIGO = ?1");
  open.BindText(1, period);
  open.Step();
  AdvanceChangeCount(db);
}

// The reopen of ReopenPeriod, not audited.
ReopenSummary ReopenIn(Database& db, const std::string& period, const Actor* actor) {
  // Reading commands started meanwhile see the database as committed.
  Transaction transaction(db, Transaction::Kind::kWrite,
                          {.readers_never_wait = true, .command = "reopen"});
  ReopenSummary summary;
  summary.period = period;
  const PeriodRow cpr = ReadPeriodRow(db, period);
  const PostInEffect post = PostToUndo(db, period, cpr);
  summary.was_marked_open = !cpr.posted;
  summary.run_id = post.run;
  RestoreValues(db, period, post, summary);
  Statement drop(db, "DELETE FROM POST WHERE PERIODO = ?1");
  drop.BindText(1, period);
  drop.Step();
  MarkOpen(db, period);
  const std::string stored = "period " + Quoted(period) + " is reopened";
  if (actor != nullptr) {
    RecordAudit(db, *actor,
                {.action = "reopen",
                 .period = period,
                 .run = summary.run_id,
                 .detail = "the post of run " + std::to_string(summary.run_id) + " undone"});
  }
  transaction.Commit("reopen of period " + Quoted(period));
  NoteWorkStored(stored.c_str());
  return summary;
}

}  // namespace

ReopenSummary ReopenPeriod(Database& db, const std::string& period, const Actor* actor) {
  return Audited(db, actor, {.action = "reopen", .period = period},
                 [&] { return ReopenIn(db, period, actor); });
}

ReopenSummary MarkPeriodOpen(Database& db, const std::string& period, const Actor* actor) {
  return Audited(db, actor, {.action = "reopen", .period = period}, [&] {
    // Readers served meanwhile see the database as committed, as beside a
    // post and a plain reopen.
    Transaction transaction(db, Transaction::Kind::kWrite,
                            {.readers_never_wait = true, .command = "reopen"});
    const std::string key = Quoted(period);
    const PeriodRow cpr = ReadPeriodRow(db, period);
    if (!cpr.posted) {
      throw Error(ErrorKind::kBadInput,
                  "period " + key + " is not posted; nothing was marked open");
    }
    RefuseUnlessLatestPosted(db, cpr, "marked open");
    Statement post(db, "SELECT RUN FROM POST WHERE PERIODO = ?1");
    post.BindText(1, period);
    if (post.Step()) {
      throw Error(ErrorKind::kBadInput,
                  "period " + key + " has its post of run " + std::to_string(post.Int(0)) +
                      " in POST: that post carried its loans, and marked open without undoing it "
                      "they would be carried again; pgksi reopen without --mark-open undoes it "
                      "exactly; nothing was marked open");
    }
    MarkOpen(db, period);
    const std::string stored = "period " + key + " is marked open";
    if (actor != nullptr) {
      RecordAudit(db, *actor, {.action = "reopen", .period = period, .detail = "marked open"});
    }
    transaction.Commit();
    NoteWorkStored(stored.c_str());
    ReopenSummary summary;
    summary.period = period;
    summary.marked_open_only = true;
    return summary;
  });
}

std::string FormatReopenSummary(const ReopenSummary& s) {
  if (s.marked_open_only) {
    return "pgksi reopen: period " + s.period +
           " marked open; nothing was put back (no post of it is recorded)\n"
           "  run the period, then post it\n";
  }
  // The counts alone go through a fixed buffer: the period's code may be
  // of any length.
  char counts[160];
  std::snprintf(counts, sizeof counts,
                "  values put back      %10lld  of them %lld balances (SLD), the rest MSP dates\n",
                static_cast<long long>(s.values_restored),
                static_cast<long long>(s.balances_restored));
  return "pgksi reopen: period " + s.period + " open again (the post of run " +
         std::to_string(s.run_id) + " undone)\n" + counts +
         (s.was_marked_open ? "  CPR had marked the period open already, with its post "
                              "still in effect\n"
                            : "") +
         "  run the period again before posting it: its run predates the reopen\n";
}

std::string ReopenSummaryJson(const ReopenSummary& s) {
  return JsonLine({{"period", s.period},
                   {"run_id", s.run_id},
                   {"values_restored", s.values_restored},
                   {"balances_restored", s.balances_restored},
                   {"was_marked_open", s.was_marked_open}});
}

}  // namespace pgksi::payroll
