#include "posting/post.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/calendar.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "base/values.h"
#include "host/records.h"
#include "model/loan.h"
#include "input/interest_method.h"
#include "input/validate.h"
#include "posting/four_eyes.h"
#include "store/period_order.h"
#include "posting/rules.h"
#include "base/work_stored.h"
#include "base/latin1.h"
#include "base/text.h"
#include "store/audit.h"
#include "store/change_log.h"
#include "store/database.h"
#include "store/latest_run.h"
#include "store/meta.h"
#include "store/run_shards.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// The count goes on past kListedLoans while the list stops there, so a report can give the full
// number and name only the first ones.
void Note(std::int64_t& count, std::vector<PostSummary::LoanNote>& list, const std::string& loan,
          std::string note) {
  ++count;
  if (list.size() < PostSummary::kListedLoans) list.push_back({loan, std::move(note)});
}

// The refusal of a run that read the payroll at change `read`, now that the
// count is `now`: what changed since, as far as the change log names it
// (imports, and posts and reopens that changed no loan, leave no rows).
Error StaleRun(Database& db, const std::string& period, std::int64_t run_id, std::int64_t read,
               std::int64_t now, std::int64_t log_seq) {
  // Grouping names each kind and period once, in the order in which they first appear after the
  // run's log position, however many loans they touched.
  Statement s(db,
              "SELECT KIND, PERIODO FROM CHANGE_LOG WHERE SEQ > ?1 AND KIND IN ('post', 'reopen') "
              "GROUP BY KIND, PERIODO ORDER BY min(SEQ)");
  s.BindInt(1, log_seq);
  std::string named;
  std::int64_t count = 0;
  while (s.Step()) {
    named += (count++ == 0 ? "" : ", ") + std::string(s.Text(0)) + " of period " +
             Quoted(s.Text(1));
  }
  // When the count stands below what the run read, the difference says nothing, so it is taken as
  // 1.
  const std::int64_t changes = now > read ? now - read : 1;
  std::string what = named.empty() ? "an import, or a post or reopen that changed no loan"
                                   : named;
  // With the run at change 40, the count at 43 and two groups named, one change is left over and
  // the text says so. Two posts of the same period make one group, so the second also falls under
  // "other changes".
  if (!named.empty() && changes > count) what += ", and imports or other changes";
  return Error(ErrorKind::kBadInput,
               "run " + std::to_string(run_id) + " of period " + Quoted(period) +
                   " is stale: it read the payroll at change " + std::to_string(read) +
                   ", and the payroll changed since (now change " + std::to_string(now) +
                   ": " + what + "), so its rows were calculated from loans that are no longer "
                   "as it read them; run period " + Quoted(period) +
                   " again, then post it; nothing was posted");
}

// Refuses `period`, of CPR row `cpr`, when it is not the period to post
// now: posted already, carried by a post in effect, without a calendar end,
// or after an open period of its payroll type.
void RefuseUnpostablePeriod(Database& db, const std::string& period, const PeriodRow& cpr) {
  const std::string key = Quoted(period);
  if (cpr.posted) {
    throw Error(ErrorKind::kBadInput, "period " + key + " is posted already; nothing was done");
  }
  {
    // A post in effect on a period whose CPR row says open (its state
    // changed by other means than post and reopen): posted again, its loans
    // would be carried a second time.
    Statement in_effect(db, "SELECT RUN FROM POST WHERE PERIODO = ?1");
    in_effect.BindText(1, period);
    if (in_effect.Step()) {
      throw Error(ErrorKind::kBadInput,
                  "period " + key + " is open, but POST holds its post of run " +
                      std::to_string(in_effect.Int(0)) +
                      ", which carried its loans: posted again, they would be carried a second "
                      "time; pgksi reopen undoes that post, then run the period and post it; "
                      "nothing was posted");
    }
  }
  if (ParseIsoDate(cpr.f_fin) <= 0) {
    throw Error(ErrorKind::kBadInput, "CPR " + key + " F_FIN: " + Quoted(cpr.f_fin) +
                                          " is not a calendar date; nothing was posted");
  }
  if (const std::optional<BlockingPeriod> earlier = EarlierOpenPeriod(db, cpr)) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " of payroll type " + Quoted(cpr.payroll_type) +
                    " comes after " + std::to_string(earlier->count) +
                    " open period(s) of its type, the first " + Quoted(earlier->code) +
                    " (from " + earlier->f_ini +
                    "): the periods of a payroll type are posted in date order, each from "
                    "where the one before left the loans; post " +
                    Quoted(earlier->code) + " first; nothing was posted");
  }
}

// Takes the latest run of `period` into `summary` (its ID, interest method
// and rejected loans), refusing it when it is not to be posted: none, stale,
// incomplete, stored by the poster under the four-eyes rule, or with
// rejected loans that the options do not accept.
void TakePostableRun(Database& db, const std::string& period, const PostOptions& options,
                     PostSummary& summary) {
  const std::string key = Quoted(period);
  Statement run(db, "SELECT ID, TP_CALC_INT, CHANGE_COUNT, LOG_SEQ, REJECTED FROM RUN WHERE ID = (" +
                        LatestRunSql("?1") + ")");
  run.BindText(1, period);
  if (!run.Step()) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " was never run; pgksi run calculates it before it is posted");
  }
  summary.run_id = run.Int(0);
  // The method the run's calls used.
  summary.interest_method = InterestMethodOfRun(run.Text(1));
  const std::int64_t now = ChangeCount(db);
  if (run.Int(2) != now) throw StaleRun(db, period, summary.run_id, run.Int(2), now, run.Int(3));
  const ShardState shards = ReadShards(db, summary.run_id);
  if (const std::vector<int> missing = shards.Missing(); !missing.empty()) {
    const std::string n = std::to_string(shards.shards);
    throw Error(ErrorKind::kBadInput,
                "run " + std::to_string(summary.run_id) + " of period " + key +
                    " is incomplete: " + std::to_string(missing.size()) + " of its " + n +
                    " shards " + (missing.size() == 1 ? "is" : "are") + " not stored yet: " +
                    ShardList(missing) + " (pgksi run --period " + period + " --shard " +
                    std::to_string(missing.front()) + "/" + n +
                    " runs the first of them); a run is posted once every shard is stored; "
                    "nothing was posted");
  }
  CheckFourEyes(db, options.actor, period, summary.run_id);
  summary.rejected = run.Int(4);
  if (summary.rejected == 0) return;
  if (!options.accept_rejected) {
    throw Error(ErrorKind::kBadInput,
                "run " + std::to_string(summary.run_id) + " of period " + key + " left " +
                    std::to_string(summary.rejected) +
                    " loan(s) out for bad input (REJECTED); correct them and run the period "
                    "again, or post it without them with --accept-rejected; nothing was posted");
  }
  Statement rejected(db,
                     "SELECT N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM REJECTED "
                     "WHERE RUN = ?1 ORDER BY rowid");
  rejected.BindInt(1, summary.run_id);
  std::int64_t named = 0;
  std::string last;
  while (rejected.Step() && summary.rejected_loans.size() < PostSummary::kListedLoans) {
    if (named > 0 && rejected.Text(0) == last) continue;  // the loan's first problem
    last.assign(rejected.Text(0));
    const Problem problem{std::string(rejected.Text(1)), std::string(rejected.Text(2)),
                          std::string(rejected.Text(3)), std::string(rejected.Text(4))};
    summary.rejected_loans.push_back({last, problem.Message()});
    ++named;
  }
}

// The rows of the change log that a post wrote, first to last (0 and 0: none).
struct LogRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// `utf8`, the text `what` of `loan` as stored, as a host text; refused when
// it has a character beyond ISO 8859-1.
std::string HostText(std::string_view utf8, const char* what, const std::string& loan) {
  std::string host;
  if (!latin1::FromUtf8(utf8, host)) {
    throw Error(ErrorKind::kBadInput, std::string(what) + " of loan " + Quoted(loan) + " " +
                                          Quoted(utf8) +
                                          " is not a host text (ISO 8859-1); nothing was posted");
  }
  return host;
}

// A date as stored, in the packed form of the loan's record (0: none).
std::uint32_t Packed(const std::optional<std::string>& date) {
  return date ? calendar::PackedFromSerial(ParseIsoDate(*date)) : 0u;
}

// A text as the tables compare it in keys: without its trailing blanks.
std::string KeyOf(std::string_view text) { return std::string(TrimTrailingBlanks(text)); }

std::optional<std::string> StoredDate(const Statement& s, int column) {
  return s.IsNull(column) ? std::nullopt : std::optional<std::string>(s.Text(column));
}

// The loans of a page of a run's rows, for the statements that read their
// state: the range of loan numbers between the least and the greatest that
// the rows with SEQ ?2 to ?3 of run ?1 name, compared as the tables compare
// them. A run stores its loans in the order of their numbers, so the range
// holds the page's loans and few others (those of other payroll types), and
// both backends read it as a range of the table's key. Rows of loans not of
// the page are passed over.
constexpr const char* kLoansOfRows =
    "BETWEEN (SELECT min(N_PRESTAMO) FROM RESULT WHERE RUN = ?1 AND SEQ BETWEEN ?2 AND ?3) "
    "AND (SELECT max(N_PRESTAMO) FROM RESULT WHERE RUN = ?1 AND SEQ BETWEEN ?2 AND ?3)";

// Carries the result rows of one loan at a time through the posting rules
// (posting/rules.h) into its MSP and SLD rows, logging each value it
// replaces, and counts what it did into the summary. Each loan's balances
// and dates go into the loan model that the rules change (model/loan.h):
// codes as host texts, dates as its record holds them; they come back in
// the store's forms, each date that the rules left as it was in its very
// text.
//
// On a server each statement is a round trip, some 30 times the cost of a
// loan's rules, so the loans go a page at a time: the state of a page's
// loans is read by one statement for MSP and one for SLD (Load), each loan's
// rules then change that state in memory in the order of the run, and what
// the page changed is written back by batched UPDATEs (Flush; by COPY and
// one UPDATE ... FROM on a server), the log by batched INSERTs. A loan that
// comes twice carries its first call's changes into the second, as one
// statement after another would. The result is the one of a loan at a time:
// the same values, the same CHANGE_LOG rows in the same order, the same
// summary and the same refusals.
class LoanCarrier {
 public:
  LoanCarrier(Database& db, const std::string& period, PostSummary& summary)
      : summary_(summary),
        f_fin_(ParseIsoDate(summary.f_fin)),
        msp_(db, "SELECT N_PRESTAMO, F_ULT_DSCTO, F_ULT_INT FROM MSP WHERE N_PRESTAMO " +
                     std::string(kLoansOfRows)),
        sld_(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO " +
                     std::string(kLoansOfRows) + " ORDER BY N_PRESTAMO, CONCEPTO"),
        lower_(db, "UPDATE SLD SET SALDO = ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2",
               Statement::kBatched),
        dates_(db, "UPDATE MSP SET F_ULT_DSCTO = ?2, F_ULT_INT = ?3 WHERE N_PRESTAMO = ?1",
               Statement::kBatched),
        log_(db, "post", period, summary.run_id, 0, Statement::kBatched) {}

  // Reads the state of the loans named by the run's rows with SEQ `first`
  // to `last`, each of `loans` (as the run names them) kept.
  void Load(std::int64_t first, std::int64_t last, const std::vector<std::string>& loans);
  // Carries `rows`, the loan's rows in the order of the run, from the state
  // that Load read and the loan's earlier calls left. Throws
  // Error(kBadInput) when a capital row has no balance to lower.
  void Carry(const std::string& loan, const std::vector<PostingRow>& rows);
  // Writes what the calls since Load changed.
  void Flush();

  const LogRange& logged() const { return logged_; }

 private:
  // A loan of the page, as read and as its calls so far left it.
  struct PageLoan {
    std::optional<std::string> read_dscto, read_int, f_ult_dscto, f_ult_int;
    std::vector<std::string> codes;  // SLD.CONCEPTO as stored, by balance
    std::vector<double> read, saldo;
    std::string text;  // the loan as its latest call names it
  };

  // The loan's dates and balances into model_.
  void Read(const std::string& loan, const PageLoan& state);
  // Notes and logs the balances that the rules changed.
  void WriteBalances(const std::string& loan, PageLoan& state,
                     const std::vector<std::pair<std::string, double>>& before);
  // Logs the dates that the rules changed.
  void WriteDates(const std::string& loan, PageLoan& state);
  void Logged(std::int64_t seq) {
    if (logged_.first == 0) logged_.first = seq;
    logged_.last = seq;
  }

  PostSummary& summary_;
  const std::int64_t f_fin_;  // the period's end, a serial day
  Statement msp_, sld_, lower_, dates_;
  ChangeLog log_;
  LogRange logged_;
  Loan model_;
  std::unordered_map<std::string, PageLoan> page_;  // by KeyOf the loan
};

void LoanCarrier::Load(std::int64_t first, std::int64_t last,
                       const std::vector<std::string>& loans) {
  page_.clear();
  for (const std::string& loan : loans) page_.try_emplace(KeyOf(loan));
  msp_.BindInt(1, summary_.run_id).BindInt(2, first).BindInt(3, last);
  while (msp_.Step()) {
    auto it = page_.find(KeyOf(msp_.Text(0)));
    if (it == page_.end()) continue;
    it->second.read_dscto = it->second.f_ult_dscto = StoredDate(msp_, 1);
    it->second.read_int = it->second.f_ult_int = StoredDate(msp_, 2);
  }
  msp_.Reset();
  sld_.BindInt(1, summary_.run_id).BindInt(2, first).BindInt(3, last);
  while (sld_.Step()) {
    auto it = page_.find(KeyOf(sld_.Text(0)));
    if (it == page_.end()) continue;
    it->second.codes.emplace_back(sld_.Text(1));
    it->second.read.push_back(sld_.Real(2));
  }
  sld_.Reset();
  for (auto& [key, state] : page_) state.saldo = state.read;
}

void LoanCarrier::Read(const std::string& loan, const PageLoan& state) {
  model_.msp.fill(0);
  rec::WritePackedDate(model_.msp.data(), rec::msp::F_Ult_Dscto, Packed(state.f_ult_dscto));
  rec::WritePackedDate(model_.msp.data(), rec::msp::F_Ult_Int, Packed(state.f_ult_int));
  model_.balances.clear();
  for (std::size_t b = 0; b < state.codes.size(); ++b) {
    model_.balances.emplace_back(HostText(state.codes[b], "SLD CONCEPTO", loan), state.saldo[b]);
  }
}

void LoanCarrier::Carry(const std::string& loan, const std::vector<PostingRow>& rows) {
  PageLoan& state = page_[KeyOf(loan)];
  state.text = loan;
  Read(loan, state);
  const std::vector<std::pair<std::string, double>> before = model_.balances;
  const PostingResult posted =
      PostLoan(model_, rows, f_fin_, summary_.interest_method, summary_.money_decimals);
  if (posted.missing_balance) {
    const PostingRow& row = *posted.missing_balance;
    throw Error(ErrorKind::kBadInput,
                "SLD has no balance of loan " + Quoted(loan) + " for concept " +
                    Quoted(latin1::ToUtf8(row.concept_code)) + ", which its capital row of " +
                    FormatReal(row.amount) + " in run " + std::to_string(summary_.run_id) +
                    " lowers; nothing was posted");
  }
  WriteBalances(loan, state, before);
  summary_.balances_lowered += posted.balances_lowered;
  if (posted.last_deduction_set) ++summary_.last_deduction_set;
  if (posted.last_interest_set) ++summary_.last_interest_set;
  WriteDates(loan, state);
}

void LoanCarrier::WriteBalances(const std::string& loan, PageLoan& state,
                                const std::vector<std::pair<std::string, double>>& before) {
  for (std::size_t b = 0; b < state.codes.size(); ++b) {
    const double after = model_.balances[b].second;
    const double was = before[b].second;
    // Made only for a balance that the summary notes: most are not.
    auto note = [&] { return state.codes[b] + " " + FormatReal(after); };
    if (after > 0 && after < 1) {
      Note(summary_.small_balances, summary_.small_balance_loans, loan, note());
    }
    // Compared by bits: a balance rounded from -0.0 to 0 changed too.
    if (std::signbit(after) == std::signbit(was) && after == was) continue;
    if (after < 0) {
      Note(summary_.below_zero, summary_.below_zero_loans, loan,
           note() + " (was " + FormatReal(was) + ")");
    }
    state.saldo[b] = after;
    Logged(log_.Add("SLD", loan, state.codes[b], "SALDO", FormatReal(was), FormatReal(after)));
  }
}

void LoanCarrier::WriteDates(const std::string& loan, PageLoan& state) {
  // A date the rules changed, in the store's form; one they left, as stored.
  auto after = [&](rec::Field field, const std::optional<std::string>& stored) {
    const std::uint32_t date = rec::ReadPackedDate(model_.msp.data(), field);
    return date == Packed(stored) ? stored : IsoDateOfPacked(date);
  };
  const std::optional<std::string> new_dscto = after(rec::msp::F_Ult_Dscto, state.f_ult_dscto);
  const std::optional<std::string> new_int = after(rec::msp::F_Ult_Int, state.f_ult_int);
  if (new_dscto != state.f_ult_dscto) {
    Logged(log_.Add("MSP", loan, "", "F_ULT_DSCTO", state.f_ult_dscto, new_dscto));
  }
  if (new_int != state.f_ult_int) {
    Logged(log_.Add("MSP", loan, "", "F_ULT_INT", state.f_ult_int, new_int));
  }
  state.f_ult_dscto = new_dscto;
  state.f_ult_int = new_int;
}

void LoanCarrier::Flush() {
  for (auto& [key, state] : page_) {
    if (state.text.empty()) continue;  // named by no call of the page
    for (std::size_t b = 0; b < state.codes.size(); ++b) {
      const double was = state.read[b];
      const double is = state.saldo[b];
      if (std::signbit(was) == std::signbit(is) && was == is) continue;
      lower_.BindText(1, state.text).BindText(2, state.codes[b]).BindReal(3, is);
      lower_.Step();
      lower_.Reset();
    }
    if (state.f_ult_dscto == state.read_dscto && state.f_ult_int == state.read_int) continue;
    dates_.BindText(1, state.text);
    auto bind_date = [&](int index, const std::optional<std::string>& date) {
      if (date) {
        dates_.BindText(index, *date);
      } else {
        dates_.BindNull(index);
      }
    };
    bind_date(2, state.f_ult_dscto);
    bind_date(3, state.f_ult_int);
    dates_.Step();
    dates_.Reset();
  }
  page_.clear();
}

Role RoleOf(std::string_view role) {
  return role == RoleName(Role::kInterest)    ? Role::kInterest
         : role == RoleName(Role::kCapital)   ? Role::kCapital
         : role == RoleName(Role::kInsurance) ? Role::kInsurance
                                              : Role::kUnknown;
}

// A row of RESULT as a page holds it.
struct ResultRow {
  std::int64_t seq = 0;
  std::string loan, concept_code, role;  // as stored
  double amount = 0;
};

// Carries the rows of run summary.run_id, loan by loan in the order of the
// run, into the loans, `rows_a_page` rows read at a time; returns the rows
// of the change log written.
LogRange CarryRun(Database& db, const std::string& period, PostSummary& summary,
                  std::int64_t rows_a_page) {
  Statement page(db,
                 "SELECT SEQ, N_PRESTAMO, CONCEPTO, VALOR, ROL FROM RESULT WHERE RUN = ?1 "
                 "AND SEQ > ?2 ORDER BY SEQ LIMIT ?3");
  LoanCarrier carrier(db, period, summary);
  std::vector<ResultRow> pending;  // rows read, from the first of a loan not carried yet
  std::vector<PostingRow> loan_rows;
  std::vector<std::string> loans;
  // Carries the loans of pending[0, end).
  auto carry = [&](std::size_t end) {
    loans.clear();
    for (std::size_t i = 0; i < end; ++i) {
      if (i == 0 || pending[i].loan != pending[i - 1].loan) loans.push_back(pending[i].loan);
    }
    carrier.Load(pending[0].seq, pending[end - 1].seq, loans);
    for (std::size_t first = 0; first < end;) {
      ThrowIfInterrupted();
      const std::string& loan = pending[first].loan;
      loan_rows.clear();
      std::size_t last = first;
      for (; last < end && pending[last].loan == loan; ++last) {
        PostingRow& row = loan_rows.emplace_back();
        row.concept_code = HostText(pending[last].concept_code, "RESULT CONCEPTO", loan);
        row.amount = pending[last].amount;
        row.role = RoleOf(pending[last].role);
        if (row.role == Role::kCapital) {
          summary.capital_total += row.amount;
          summary.shown_capital_total = RoundMoney(
              summary.shown_capital_total + RoundMoney(row.amount, summary.money_decimals),
              summary.money_decimals);
        }
      }
      carrier.Carry(loan, loan_rows);
      first = last;
    }
    carrier.Flush();
  };
  std::int64_t after = 0;
  for (bool more = true; more;) {
    ThrowIfInterrupted();
    page.BindInt(1, summary.run_id).BindInt(2, after).BindInt(3, rows_a_page);
    std::int64_t read = 0;
    while (page.Step()) {
      ResultRow& row = pending.emplace_back();
      row.seq = after = page.Int(0);
      row.loan.assign(page.Text(1));
      row.concept_code.assign(page.Text(2));
      row.amount = page.Real(3);
      row.role.assign(page.Text(4));
      ++read;
    }
    page.Reset();
    more = read == rows_a_page;
    // The last loan of a full page may go on in the next.
    std::size_t complete = pending.size();
    if (more) {
      while (complete > 0 && pending[complete - 1].loan == pending.back().loan) --complete;
      if (complete == 0) continue;  // one loan's rows fill the page: read on
    }
    if (complete == 0) break;
    carry(complete);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(complete));
  }
  return carrier.logged();
}

// The post in effect, with its rows of the change log for reopen; one more
// change of the payroll; and the period final.
void RecordPost(Database& db, const std::string& period, std::int64_t run_id,
                const LogRange& logged) {
  Statement post(db,
                 "INSERT INTO POST (PERIODO, RUN, POSTED, LOG_FIRST, LOG_LAST) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)");
  post.BindText(1, period).BindInt(2, run_id).BindText(3, UtcTimestamp());
  post.BindInt(4, logged.first).BindInt(5, logged.last);
  post.Step();
  AdvanceChangeCount(db);
  Statement close(db, "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = ?1");
  close.BindText(1, period);
  close.Step();
}

// The post of PostPeriod, not audited.
PostSummary PostIn(Database& db, const std::string& period, const PostOptions& options) {
  // Reading commands started meanwhile see the database as committed.
  Transaction transaction(db, Transaction::Kind::kWrite,
                          {.readers_never_wait = true,
                           .bulk = true,
                           .page_cache_kib = kPostPageCacheKib,
                           .command = "post"});
  PostSummary summary;
  summary.period = period;
  const PeriodRow cpr = ReadPeriodRow(db, period);
  summary.f_fin = cpr.f_fin;
  RefuseUnpostablePeriod(db, period, cpr);
  TakePostableRun(db, period, options, summary);
  summary.money_decimals = MoneyDecimals(db);
  summary.currency = Currency(db);
  const LogRange logged = CarryRun(db, period, summary, std::max<std::int64_t>(1, options.rows_a_page));
  RecordPost(db, period, summary.run_id, logged);
  const std::string stored = "period " + Quoted(period) + " is posted";
  if (options.actor != nullptr) {
    RecordAudit(db, *options.actor,
                {.action = "post",
                 .period = period,
                 .run = summary.run_id,
                 .detail = "run " + std::to_string(summary.run_id) + " posted"});
  }
  transaction.Commit("post of period " + Quoted(period));
  NoteWorkStored(stored.c_str());
  return summary;
}

}  // namespace

PostSummary PostPeriod(Database& db, const std::string& period, const PostOptions& options) {
  return Audited(db, options.actor, {.action = "post", .period = period},
                 [&] { return PostIn(db, period, options); });
}

}  // namespace pgksi::payroll
