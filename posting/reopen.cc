#include "posting/reopen.h"

#include "base/interrupt.h"
#include "base/work_stored.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_line.h"
#include "base/text.h"
#include "base/values.h"
#include "input/validate.h"
#include "posting/post.h"
#include "store/audit.h"
#include "store/period_order.h"
#include "store/change_log.h"
#include "store/database.h"
#include "store/meta.h"

namespace pgksi::payroll {
namespace {

// Keeps NULL apart from empty text. ReopenPeriod needs the difference twice: when it compares the
// stored value with the logged one, and when it chooses between binding NULL and binding text.
std::optional<std::string> Nullable(const Statement& s, int column) {
  if (s.IsNull(column)) return std::nullopt;
  return std::string(s.Text(column));
}

// For messages only: an absent value prints as a bare NULL, while a present one goes through
// Quoted.
std::string Shown(const std::optional<std::string>& value) {
  return value ? Quoted(*value) : std::string("NULL");
}

// The values a post writes: a balance of SLD, keyed by loan and concept,
// and the dates of MSP, keyed by loan.
bool WrittenByPost(const std::string& table, const std::string& column) {
  return (table == "SLD" && column == "SALDO") ||
         (table == "MSP" && (column == "F_ULT_DSCTO" || column == "F_ULT_INT"));
}

// A text as the tables compare it in keys: without its trailing blanks.
std::string KeyOf(std::string_view text) { return std::string(TrimTrailingBlanks(text)); }

// The loans of a page of the change log, for the statements that read
// their state: the range of loan numbers that the rows with SEQ ?1 to ?2
// name (as posting/post.cc reads a page of a run's loans).
constexpr const char* kLoansOfLog =
    "BETWEEN (SELECT min(N_PRESTAMO) FROM CHANGE_LOG WHERE SEQ BETWEEN ?1 AND ?2) "
    "AND (SELECT max(N_PRESTAMO) FROM CHANGE_LOG WHERE SEQ BETWEEN ?1 AND ?2)";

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

// A row of the change log as a page holds it.
struct LogRow {
  std::int64_t seq = 0;
  std::string kind, period, table, loan, concept_code, column;
  std::optional<std::string> before, after;
};

// Puts back the values that the post `post` of `period` wrote, a page of
// rows of its change log at a time, last first, each where it still holds
// what the post wrote; logs each as a reopen, and counts them into the
// summary. The state of a page's loans is read by one statement for MSP and
// one for SLD, the rows are checked and put back in memory in their order,
// and what changed is written by batched UPDATEs (on a server by COPY and
// one UPDATE ... FROM), the log by batched INSERTs: the same values, log
// and refusals as one row at a time, without a round trip a row.
class ValueRestorer {
 public:
  ValueRestorer(Database& db, const std::string& period, const PostInEffect& post,
                ReopenSummary& summary)
      : period_(period),
        key_(Quoted(period)),
        post_(post),
        summary_(summary),
        log_(db, "reopen", period, summary.run_id, 0, Statement::kBatched),
        msp_(db, "SELECT N_PRESTAMO, F_ULT_DSCTO, F_ULT_INT FROM MSP WHERE N_PRESTAMO " +
                     std::string(kLoansOfLog)),
        sld_(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO " +
                     std::string(kLoansOfLog)),
        balance_(db, "UPDATE SLD SET SALDO = ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2",
                 Statement::kBatched),
        dates_(db, "UPDATE MSP SET F_ULT_DSCTO = ?2, F_ULT_INT = ?3 WHERE N_PRESTAMO = ?1",
               Statement::kBatched) {}

  // Puts back the values of `rows`, in their order (SEQ descending), and
  // writes them.
  void RestorePage(const std::vector<LogRow>& rows);

 private:
  // A loan's dates, and a balance, as read and as put back so far.
  struct Dates {
    bool found = false, changed = false;
    std::optional<std::string> f_ult_dscto, f_ult_int;
    std::string text;  // the loan as the latest row names it
  };
  struct Balance {
    bool found = false, changed = false;
    std::optional<double> saldo;
    std::string loan, concept_code;  // as the latest row names them
  };
  static std::string BalanceKey(std::string_view loan, std::string_view concept_code) {
    return KeyOf(loan) + '\0' + KeyOf(concept_code);
  }

  void Load(const std::vector<LogRow>& rows);
  void Restore(const LogRow& row);
  void Write();

  const std::string& period_;
  const std::string key_;
  const PostInEffect& post_;
  ReopenSummary& summary_;
  ChangeLog log_;
  Statement msp_, sld_, balance_, dates_;
  std::unordered_map<std::string, Dates> loans_;
  std::unordered_map<std::string, Balance> balances_;
};

void ValueRestorer::Load(const std::vector<LogRow>& rows) {
  loans_.clear();
  balances_.clear();
  for (const LogRow& row : rows) {
    if (!WrittenByPost(row.table, row.column)) continue;
    if (row.table == "MSP") {
      loans_.try_emplace(KeyOf(row.loan));
    } else {
      balances_.try_emplace(BalanceKey(row.loan, row.concept_code));
    }
  }
  const std::int64_t low = rows.back().seq, high = rows.front().seq;
  if (!loans_.empty()) {
    msp_.BindInt(1, low).BindInt(2, high);
    while (msp_.Step()) {
      auto it = loans_.find(KeyOf(msp_.Text(0)));
      if (it == loans_.end()) continue;
      it->second.found = true;
      it->second.f_ult_dscto = Nullable(msp_, 1);
      it->second.f_ult_int = Nullable(msp_, 2);
    }
    msp_.Reset();
  }
  if (!balances_.empty()) {
    sld_.BindInt(1, low).BindInt(2, high);
    while (sld_.Step()) {
      auto it = balances_.find(BalanceKey(sld_.Text(0), sld_.Text(1)));
      if (it == balances_.end()) continue;
      it->second.found = true;
      if (!sld_.IsNull(2)) it->second.saldo = sld_.Real(2);
    }
    sld_.Reset();
  }
}

void ValueRestorer::Restore(const LogRow& row) {
  const std::string seq = std::to_string(row.seq);
  if (row.kind != "post" || !SameText(row.period, period_)) {
    throw Error(ErrorKind::kBadInput,
                "CHANGE_LOG row " + seq + ", in the range of the post of " + key_ + " (" +
                    std::to_string(post_.log_first) + " to " + std::to_string(post_.log_last) +
                    "), is of " + row.kind + " of period " + Quoted(row.period) +
                    "; the log does not match POST, nothing was reopened");
  }
  if (!WrittenByPost(row.table, row.column)) {
    throw Error(ErrorKind::kBadInput, "CHANGE_LOG row " + seq + " of the post of " + key_ +
                                          " names " + row.table + "." + row.column +
                                          ", which a post does not write; nothing was "
                                          "reopened");
  }
  const bool balance = row.table == "SLD";
  const std::string where = row.table + " " + Quoted(row.loan) +
                            (balance ? " " + Quoted(row.concept_code) : std::string()) + " " +
                            row.column;

  // What the value is now, in the form the log keeps.
  Balance* b = balance ? &balances_[BalanceKey(row.loan, row.concept_code)] : nullptr;
  Dates* d = balance ? nullptr : &loans_[KeyOf(row.loan)];
  if (b != nullptr ? !b->found : !d->found) {
    throw Error(ErrorKind::kBadInput, where + ": the row that the post of " + key_ +
                                          " changed is gone; nothing was reopened");
  }
  std::optional<std::string>* date =
      d == nullptr ? nullptr : row.column == "F_ULT_DSCTO" ? &d->f_ult_dscto : &d->f_ult_int;
  std::optional<std::string> now;
  if (b != nullptr) {
    if (b->saldo) now = FormatReal(*b->saldo);
  } else {
    now = *date;
  }
  if (now != row.after) {
    throw Error(ErrorKind::kBadInput,
                where + " is " + Shown(now) + ", not " + Shown(row.after) + " as the post of " +
                    key_ + " left it (CHANGE_LOG row " + seq +
                    "): it changed since, and putting back " + Shown(row.before) +
                    " would lose that change; nothing was reopened");
  }

  if (b != nullptr) {
    double value = 0;
    if (row.before && !ParseReal(*row.before, value)) {
      throw Error(ErrorKind::kBadInput, "CHANGE_LOG row " + seq + ": ANTES " +
                                            Quoted(*row.before) +
                                            " is not an amount; nothing was reopened");
    }
    if (!row.before) {
      // SALDO is never NULL: written at once, so that it fails where it did
      // one row at a time.
      balance_.BindText(1, row.loan).BindText(2, row.concept_code).BindNull(3);
      balance_.Step();
      balance_.Reset();
      b->saldo.reset();
    } else {
      b->saldo = value;
      b->changed = true;
      b->loan = row.loan;
      b->concept_code = row.concept_code;
    }
  } else {
    *date = row.before;
    d->changed = true;
    d->text = row.loan;
  }
  log_.Add(row.table, row.loan, row.concept_code, row.column, row.after, row.before);
  ++summary_.values_restored;
  if (balance) ++summary_.balances_restored;
}

void ValueRestorer::Write() {
  for (auto& [key, b] : balances_) {
    if (!b.changed || !b.saldo) continue;
    balance_.BindText(1, b.loan).BindText(2, b.concept_code).BindReal(3, *b.saldo);
    balance_.Step();
    balance_.Reset();
  }
  for (auto& [key, d] : loans_) {
    if (!d.changed) continue;
    dates_.BindText(1, d.text);
    auto bind_date = [&](int index, const std::optional<std::string>& date) {
      if (date) {
        dates_.BindText(index, *date);
      } else {
        dates_.BindNull(index);
      }
    };
    bind_date(2, d.f_ult_dscto);
    bind_date(3, d.f_ult_int);
    dates_.Step();
    dates_.Reset();
  }
}

void ValueRestorer::RestorePage(const std::vector<LogRow>& rows) {
  if (rows.empty()) return;
  Load(rows);
  for (const LogRow& row : rows) {
    ThrowIfInterrupted();
    Restore(row);
  }
  Write();
}

// Puts back every value of the post's change log, last first (a value the
// post wrote twice goes back to what it was before the first write),
// `rows_a_page` rows at a time, and refuses a log with rows missing.
void RestoreValues(Database& db, const std::string& period, const PostInEffect& post,
                   ReopenSummary& summary, std::int64_t rows_a_page) {
  Statement page(db,
                 "SELECT SEQ, KIND, PERIODO, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES "
                 "FROM CHANGE_LOG WHERE SEQ BETWEEN ?1 AND ?2 ORDER BY SEQ DESC LIMIT ?3");
  ValueRestorer restorer(db, period, post, summary);
  std::int64_t seen = 0;
  std::int64_t below = post.log_last;  // the page reads the rows from here down
  std::vector<LogRow> rows;
  for (bool more = true; more;) {
    ThrowIfInterrupted();
    rows.clear();
    page.BindInt(1, post.log_first).BindInt(2, below).BindInt(3, rows_a_page);
    while (page.Step()) {
      LogRow& row = rows.emplace_back();
      row.seq = page.Int(0);
      row.kind.assign(page.Text(1));
      row.period.assign(page.Text(2));
      row.table.assign(page.Text(3));
      row.loan.assign(page.Text(4));
      row.concept_code.assign(page.Text(5));
      row.column.assign(page.Text(6));
      row.before = Nullable(page, 7);
      row.after = Nullable(page, 8);
    }
    page.Reset();
    more = static_cast<std::int64_t>(rows.size()) == rows_a_page;
    if (!rows.empty()) below = rows.back().seq - 1;
    seen += static_cast<std::int64_t>(rows.size());
    restorer.RestorePage(rows);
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
ReopenSummary ReopenIn(Database& db, const std::string& period, const Actor* actor,
                       std::int64_t rows_a_page) {
  // Reading commands started meanwhile see the database as committed.
  Transaction transaction(db, Transaction::Kind::kWrite,
                          {.readers_never_wait = true,
                           .bulk = true,
                           .page_cache_kib = kPostPageCacheKib,
                           .command = "reopen"});
  ReopenSummary summary;
  summary.period = period;
  const PeriodRow cpr = ReadPeriodRow(db, period);
  const PostInEffect post = PostToUndo(db, period, cpr);
  summary.was_marked_open = !cpr.posted;
  summary.run_id = post.run;
  RestoreValues(db, period, post, summary, std::max<std::int64_t>(1, rows_a_page));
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

ReopenSummary ReopenPeriod(Database& db, const std::string& period, const Actor* actor,
                           std::int64_t rows_a_page) {
  return Audited(db, actor, {.action = "reopen", .period = period},
                 [&] { return ReopenIn(db, period, actor, rows_a_page); });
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
