/*
 * Reads the stored periods, loans, period posts and money settings, and turns what does not fit
 * together into problems and warnings with readable messages. Period findings come from comparing
 * each period with the earlier ones of its payroll type; loan warnings come from one filtered
 * query whose rows CheckLoan judges again. CheckPayroll does both on the caller's connection.
 * ChecksInParts checks the periods at once but may spread the loans over threads, each with its
 * own connection and result slot, and Finish joins them and puts the slots together in loan order.
 */
#include "input/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/money.h"
#include "base/text.h"
#include "base/values.h"
#include "store/database.h"
#include "store/meta.h"
#include "store/period_order.h"
#include "store/schema.h"
#include "store/value.h"

namespace pgksi::payroll {
namespace {

// A period as the checks see it: its code and its days as serial numbers.
struct Period {
  std::string code;  // as stored
  std::string type;  // as stored
  std::string f_ini, f_fin;
  // Both days belong to the period, so a period of one day has ini equal to fin. They are set only
  // once both dates have passed their checks.
  std::int64_t ini = 0, fin = 0;
};

// "'P1' (2025-03-01 to 2025-03-15)".
std::string Shown(const Period& p) {
  return Quoted(p.code) + " (" + p.f_ini + " to " + p.f_fin + ")";
}

// "2025-03-16 to 2025-03-19 are `where`", or "2025-03-16 is `where`".
std::string Days(std::int64_t first, std::int64_t last, const char* where) {
  return first == last ? IsoDate(first) + " is " + where
                       : IsoDate(first) + " to " + IsoDate(last) + " are " + where;
}

// The findings of one payroll type's valid periods, which come in the order
// of their first day. A period is compared with the one among those before
// it that ends last, so that a long period is not lost behind a short one.
void CheckSequence(std::vector<Period>& periods, std::vector<PeriodFinding>& out) {
  // Ties on the first day fall to the last day and then the code, so the findings come out the
  // same whatever order the rows had.
  std::sort(periods.begin(), periods.end(), [](const Period& a, const Period& b) {
    if (a.ini != b.ini) return a.ini < b.ini;
    if (a.fin != b.fin) return a.fin < b.fin;
    return a.code < b.code;
  });
  // Points into `periods`, which must not be resized or reordered after the sort while the loop
  // runs.
  const Period* latest = nullptr;
  for (const Period& p : periods) {
    // The last day is inclusive: with a period ending on the 15th, one starting on the 15th
    // overlaps it, one starting on the 16th follows on without a finding, and one starting on the
    // 17th leaves a gap.
    if (latest != nullptr && p.ini <= latest->fin) {
      out.push_back({{"CPR", Quoted(p.code), "F_INI",
                      "period " + Shown(p) + " overlaps period " + Shown(*latest) +
                          " of payroll type " + Quoted(p.type) + ": " +
                          Days(p.ini, std::min(p.fin, latest->fin), "in both")},
                     true,
                     {latest->code, p.code}});
    } else if (latest != nullptr && p.ini > latest->fin + 1) {
      // Whole days that lie in neither period: an end on the 15th and a start on the 20th give 20
      // - 15 - 1 = 4, the 16th to the 19th.
      const std::int64_t gap = p.ini - latest->fin - 1;
      out.push_back({{"CPR", Quoted(p.code), "F_INI",
                      "period " + Shown(p) + " starts " + std::to_string(gap) + " day" +
                          (gap == 1 ? "" : "s") + " after period " + Shown(*latest) +
                          " of payroll type " + Quoted(p.type) + " ends: " +
                          Days(latest->fin + 1, p.ini - 1, "in no period")},
                     false,
                     {latest->code, p.code}});
    }
    // A period nested in a longer one does not replace it. With 1-31, 5-10 and 20-25, the third is
    // still compared with 1-31 and found to overlap; compared with 5-10 it would look like a gap.
    if (latest == nullptr || p.fin > latest->fin) latest = &p;
  }
}

// The loans' columns that the warnings look at, and whether the loan has a
// balance for its capital concept. Only the rows that may warn are read:
// the filter repeats the conditions of CheckLoan, which decides. The
// balance is joined (SLD's key holds one row at most for a loan and
// concept), not looked for by a subquery: SQLite searches its index for
// each loan either way, and a server joins the two tables in one pass
// instead of a search a loan.
constexpr const char* kLoanColumns =
    "SELECT * FROM (SELECT m.N_PRESTAMO AS N_PRESTAMO, m.CONCEPTO AS CONCEPTO, "
    "m.TIPO_NOMINA AS TIPO_NOMINA, m.TP_CUOTA AS TP_CUOTA, m.TASA AS TASA, m.CUOTA AS CUOTA, "
    "m.TASA_SEG AS TASA_SEG, c.CPT_CAPITAL AS CAPITAL, t.DIV_SEG AS DIV_SEG, "
    "(c.CPT_CAPITAL IS NOT NULL AND c.CPT_CAPITAL <> '' AND s.N_PRESTAMO IS NULL) AS NO_BALANCE "
    "FROM MSP m LEFT JOIN CMP c ON c.CODIGO = m.CONCEPTO "
    "LEFT JOIN TNM t ON t.CODIGO = m.TIPO_NOMINA "
    "LEFT JOIN SLD s ON s.N_PRESTAMO = m.N_PRESTAMO AND s.CONCEPTO = c.CPT_CAPITAL";
// Closes the subquery that kLoanColumns opens, so conditions on `m` must be put between the two
// texts. ?1 is the highest plausible rate. A condition widened in CheckLoan must be widened here
// too, or its rows never reach it. The order by loan number is what lets the results of
// consecutive parts be joined without sorting.
constexpr const char* kLoanFilter =
    ") AS l WHERE TP_CUOTA NOT IN ('A', 'V') OR TASA > ?1 OR CUOTA <= 0 OR "
    "(TASA_SEG > 0 AND DIV_SEG = 0) OR NO_BALANCE ORDER BY N_PRESTAMO";

// Adds the warnings of the statement's current row; one loan can get several. Columns are read by
// their position in kLoanColumns, from 0 for N_PRESTAMO to 9 for NO_BALANCE, so a column added or
// moved there changes the numbers here.
void CheckLoan(const Statement& s, std::vector<Problem>& warnings) {
  const std::string n_prestamo(s.Text(0));
  const std::string key = Quoted(n_prestamo);
  auto warn = [&](const char* column, std::string text) {
    warnings.push_back({"MSP", key, column, std::move(text)});
  };
  // NO_BALANCE is false when the loan's concept has no CMP row or names no capital concept, so
  // this warning always has a concept code to show.
  if (s.Int(9) != 0) {
    const std::string capital(s.Text(7));
    warnings.push_back({"SLD", key + ", " + Quoted(capital), "",
                        "no balance row: loan " + key + " has none for the capital concept " +
                            Quoted(capital) + " of its concept " + Quoted(s.Text(1)) +
                            " (CMP CPT_CAPITAL), and the plug-in reads its balance as 0"});
  }
  const std::string_view mode = s.Text(3);
  if (!SameText(mode, "A") && !SameText(mode, "V")) {
    warn("TP_CUOTA", Quoted(mode) +
                         " is not an installment mode (A or V): the plug-in charges no interest "
                         "in another mode");
  }
  const double tasa = s.Real(4);
  if (std::isfinite(tasa) && tasa > kHighestPlausibleRate) {
    warn("TASA", FormatReal(tasa) + " is above " + FormatReal(kHighestPlausibleRate) +
                     ", the highest plausible yearly rate (per cent)");
  }
  const double cuota = s.Real(5);
  if (std::isfinite(cuota) && cuota <= 0) {
    warn("CUOTA", FormatReal(cuota) + " is not above 0: the installment deducts nothing");
  }
  const double tasa_seg = s.Real(6);
  // A payroll type without a TNM row gives NULL through the left join. That is not a stored
  // divisor of 0, so it is ruled out before the number is compared.
  if (std::isfinite(tasa_seg) && tasa_seg > 0 && !s.IsNull(8) && s.Real(8) == 0) {
    warn("TASA_SEG", FormatReal(tasa_seg) + " insures the loan, but its payroll type " +
                         Quoted(s.Text(2)) +
                         " has DIV_SEG 0 (TNM), and the plug-in charges it no premium");
  }
}

}  // namespace

// Walks the periods sorted by payroll type and gathers one type at a time for CheckSequence. A
// period with a bad date is reported as impossible and kept out of the sequence, so its neighbours
// are compared as if it were not there. Without a payroll type, all types are checked.
std::vector<PeriodFinding> CheckPeriods(Database& db,
                                        const std::optional<std::string>& payroll_type) {
  Statement s(db, std::string("SELECT CODIGO, TIPO_NOMINA, F_INI, F_FIN FROM CPR ") +
                      (payroll_type ? "WHERE TIPO_NOMINA = ?1 " : "") +
                      "ORDER BY TIPO_NOMINA, CODIGO");
  if (payroll_type) s.BindText(1, *payroll_type);
  std::vector<PeriodFinding> out;
  std::vector<Period> periods;  // of the payroll type at hand
  while (s.Step()) {
    Period p;
    p.code = std::string(s.Text(0));
    p.type = std::string(s.Text(1));
    // A new payroll type ends the group: periods of different types may cover the same days and
    // must not be compared.
    if (!periods.empty() && !SameText(periods.front().type, p.type)) {
      CheckSequence(periods, out);
      periods.clear();
    }
    // Dates as the loan reader checks them, with its messages.
    std::vector<Problem> problems;
    RowCheck check(problems, "CPR", Quoted(p.code));
    const Value f_ini = ReadValue(s, 2), f_fin = ReadValue(s, 3);
    check.Date(f_ini, "F_INI", false);
    check.Date(f_fin, "F_FIN", false);
    if (check.ok()) {
      p.f_ini = f_ini.text;
      p.f_fin = f_fin.text;
      p.ini = ParseIsoDate(p.f_ini);
      p.fin = ParseIsoDate(p.f_fin);
      // A period of one day passes, since only an end before the start is refused.
      if (p.fin < p.ini) {
        check.Add("F_FIN", p.f_fin + " is before F_INI " + p.f_ini +
                               ": the period ends before it starts");
      }
    }
    for (Problem& problem : problems) out.push_back({std::move(problem), true, {p.code}});
    // Asked again because the test of the two days may have added a problem since the first time.
    if (check.ok()) periods.push_back(std::move(p));
  }
  // The last group has no following row to set it off. An empty group yields nothing.
  CheckSequence(periods, out);
  return out;
}

// Compares two records of the same fact, the state in CPR and the row in POST, and reports the
// periods where they disagree. The remedy differs by direction, so each has its own message.
std::vector<Problem> CheckPeriodStates(Database& db,
                                       const std::optional<std::string>& payroll_type) {
  std::vector<Problem> out;
  // Must come before the statement is made, which reads POST: databases of schema version 1 kept
  // no posts.
  if (db.schema_version() < 2) return out;
  Statement s(db,
              "SELECT C.CODIGO, C.ESTADO, P.RUN FROM CPR C "
              "LEFT JOIN POST P ON P.PERIODO = C.CODIGO "
              "WHERE ?1 IS NULL OR C.TIPO_NOMINA = ?1 "
              "ORDER BY C.TIPO_NOMINA, " + PeriodOrderSql("C"));
  // Without a payroll type ?1 stays unbound and counts as NULL, which makes the condition true for
  // each period.
  if (payroll_type) s.BindText(1, *payroll_type);
  while (s.Step()) {
    const std::string code(s.Text(0));
    const bool posted = IsPostedState(s.Text(1));
    const bool in_effect = !s.IsNull(2);
    if (posted == in_effect) continue;
    const std::string key = Quoted(code);
    if (in_effect) {
      out.push_back({"CPR", key, "ESTADO",
                     "period " + key + " is open, but POST holds its post of run " +
                         std::to_string(s.Int(2)) +
                         ": its loans are as that post left them, and a run and a post of it "
                         "would carry them a second time; pgksi reopen --period " + key +
                         " undoes the post, then pgksi run and pgksi post post it again"});
    } else {
      out.push_back({"CPR", key, "ESTADO",
                     "period " + key +
                         " is posted, but POST holds no post of it, so nothing records what a "
                         "post of it changed: marked posted by an import or by other means, "
                         "its loans were never carried, and pgksi reopen --period " + key +
                         " --mark-open marks it open, then pgksi run and pgksi post post it; "
                         "posted by pgksi before it kept posts (schema version 1), its loans "
                         "were carried, and it is final as it is"});
    }
  }
  return out;
}

namespace {

// The warnings of the loans of `payroll_type` (of every loan when none is
// given) after the loan `after` up to the loan `last` (when given), in the
// order of N_PRESTAMO, added to `warnings`.
void CheckLoans(Database& db, const std::optional<std::string>& payroll_type,
                const std::optional<std::string>& after, const std::optional<std::string>& last,
                std::vector<Problem>& warnings) {
  // The parameter numbers are fixed, whichever conditions are present, so each value is bound only
  // when its condition was added. `after` is exclusive and `last` inclusive: parts ending at B, D
  // and nothing cover up to B, then past B up to D, then past D, with no loan twice or left out.
  std::string where;
  auto add = [&where](const char* condition) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  };
  if (payroll_type) add("m.TIPO_NOMINA = ?2");
  if (after) add("m.N_PRESTAMO > ?3");
  if (last) add("m.N_PRESTAMO <= ?4");
  Statement s(db, std::string(kLoanColumns) + where + kLoanFilter);
  s.BindReal(1, kHighestPlausibleRate);
  if (payroll_type) s.BindText(2, *payroll_type);
  if (after) s.BindText(3, *after);
  if (last) s.BindText(4, *last);
  while (s.Step()) CheckLoan(s, warnings);
}

// The most parts of CheckPayrollInParts.
constexpr std::int64_t kMostParts = 8;

}  // namespace

// Without a currency there is nothing to compare. A malformed code gives its own warning and ends
// the check, as no minor units can be looked up for it; a well-formed code with unknown units
// gives none. USD kept to 0 decimals is reported, because it has 2.
std::vector<Problem> CheckMoney(Database& db) {
  std::vector<Problem> warnings;
  const MoneyFormat money = ReadMoneyFormat(db);
  if (money.currency.empty()) return warnings;
  const std::string key = Quoted(kMetaCurrency);
  if (!IsCurrencyCode(money.currency)) {
    warnings.push_back({"META", key, "VALOR",
                        Quoted(money.currency) +
                            " is not an ISO 4217 currency code (three capital letters, such as "
                            "USD): pages and summaries show it beside the amounts"});
    return warnings;
  }
  const std::optional<int> units = KnownMinorUnits(money.currency);
  if (units && *units != money.decimals) {
    warnings.push_back(
        {"META", Quoted(kMetaMoneyDecimals), "VALOR",
         std::to_string(money.decimals) + " decimals, but " + money.currency + " has " +
             std::to_string(*units) + " (its minor units in ISO 4217): balances are kept, and "
             "amounts shown, to " + std::to_string(money.decimals) + " decimals"});
  }
  return warnings;
}

// Warnings about periods come before those about loans, an order that ChecksInParts keeps.
PayrollChecks CheckPayroll(Database& db, const std::optional<std::string>& payroll_type) {
  PayrollChecks checks;
  for (PeriodFinding& f : CheckPeriods(db, payroll_type)) {
    (f.impossible ? checks.problems : checks.warnings).push_back(std::move(f.problem));
  }
  CheckLoans(db, payroll_type, std::nullopt, std::nullopt, checks.warnings);
  return checks;
}

PayrollChecks CheckPayrollInParts(Database& db, LoanCaseReader& reader, const PeriodCase& period,
                                  std::int64_t loans_a_part, std::optional<std::int64_t> counted) {
  return ChecksInParts(db, reader, period, true, loans_a_part, counted).Finish();
}

// Takes one of three ways: periods only when `check_loans` is false, everything at once on `db`
// when parts do not pay or are not possible, or periods now and loans on threads. In the first two
// no thread is started and the result is already complete when Finish is called.
ChecksInParts::ChecksInParts(Database& db, LoanCaseReader& reader, const PeriodCase& period,
                             bool in_parts, std::int64_t loans_a_part,
                             std::optional<std::int64_t> counted,
                             const std::vector<std::optional<std::string>>* bounds,
                             bool check_loans)
    : payroll_type_(period.payroll_type) {
  if (!check_loans) {
    for (PeriodFinding& f : CheckPeriods(db, period.payroll_type)) {
      (f.impossible ? checks_.problems : checks_.warnings).push_back(std::move(f.problem));
    }
    return;
  }
  std::int64_t parts = 0, loans = 0;
  if (in_parts) {
    loans = counted ? *counted : reader.CountLoans(period);
    // hardware_concurrency may return 0 when the number is not known; that counts as one core,
    // which leads to the check in one piece.
    const std::int64_t cores = std::max<std::int64_t>(1, std::thread::hardware_concurrency());
    // With 50000 loans, 10000 a part and 4 cores this gives min(8, 4, 5) = 4 parts. A part size of
    // 0 or less is taken as 1, which avoids a division by zero.
    parts = std::min({kMostParts, cores, loans / std::max<std::int64_t>(1, loans_a_part)});
  }
  // Elsewhere than in SQLite another writer could commit meanwhile, and the
  // parts would read another state than the caller's transaction.
  if (parts < 2 || !WritersExcludeOneAnother(db)) {
    checks_ = CheckPayroll(db, period.payroll_type);
    return;
  }
  for (PeriodFinding& f : CheckPeriods(db, period.payroll_type)) {
    (f.impossible ? checks_.problems : checks_.warnings).push_back(std::move(f.problem));
  }
  // Part p runs from the loan after lasts[p - 1] to lasts[p]; the last part
  // to the end.
  const std::size_t ranges = bounds != nullptr ? bounds->size() + 1 : 0;
  // Reuses the caller's bounds when they make enough ranges, joining neighbours evenly. With 7
  // bounds, so 8 ranges, and 3 parts, the indexes are 8 / 3 - 1 = 1 and 16 / 3 - 1 = 4, giving
  // parts of 2, 3 and 3 ranges. At least as many ranges as parts keeps the index from going below
  // 0 and the bounds distinct.
  if (ranges >= static_cast<std::size_t>(parts)) {
    for (std::size_t p = 1; p < static_cast<std::size_t>(parts); ++p) {
      lasts_.push_back((*bounds)[p * ranges / static_cast<std::size_t>(parts) - 1]);
    }
  } else {
    lasts_ = reader.SplitLoans(period, std::nullopt, loans, parts);
  }
  lasts_.push_back(std::nullopt);
  // Sized before any thread starts: each thread writes only to its own element, so the vectors
  // must not grow while the threads run.
  found_.resize(lasts_.size());
  failed_.resize(lasts_.size());
  // Set to the full number first, since a quick thread may count itself off before the next one is
  // started.
  running_ = static_cast<int>(lasts_.size());
  const std::string path = db.path();
  for (std::size_t p = 0; p < lasts_.size(); ++p) {
    // The thread holds `this` and uses its members, so the object must stay where it is until the
    // threads are joined. The path and the part number are copied.
    threads_.emplace_back([this, path, p] {
      try {
        // A scan of its part: it keeps few pages, so that the parts' memory
        // stays small beside the run's.
        Database part = Database::Open(path, {.mode = OpenMode::kRead, .page_cache_kib = 256});
        CheckLoans(part, payroll_type_, p == 0 ? std::nullopt : lasts_[p - 1], lasts_[p],
                   found_[p]);
      } catch (...) {
        // An exception that left the thread function would end the program, so it is kept for
        // Finish to throw on the caller's thread.
        failed_[p] = std::current_exception();
      }
      // Reached after a failure too, so a failed part does not count as running forever.
      --running_;
    });
  }
}

// Destroying a std::thread that is still joinable ends the program, so an object given up before
// Finish waits here. Errors of its parts are then dropped.
ChecksInParts::~ChecksInParts() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

// To be called once, as it moves the result out. All threads are joined before any slot is read or
// any error thrown, so no part is still at work when the caller sees a failure.
PayrollChecks ChecksInParts::Finish() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  for (std::size_t p = 0; p < found_.size(); ++p) {
    // When several parts failed, the error of the lowest part is the one thrown, and no result is
    // returned.
    if (failed_[p]) std::rethrow_exception(failed_[p]);
    for (Problem& w : found_[p]) checks_.warnings.push_back(std::move(w));
  }
  found_.clear();
  return std::move(checks_);
}

// Two problems are the same when their messages are equal. Repeats within `more` are dropped as
// well, and the order of both lists is kept: A, B with B, C, C added becomes A, B, C.
void AddNewProblems(std::vector<Problem>& into, const std::vector<Problem>& more) {
  std::unordered_set<std::string> told;
  for (const Problem& p : into) told.insert(p.Message());
  for (const Problem& p : more) {
    if (told.insert(p.Message()).second) into.push_back(p);
  }
}

}  // namespace pgksi::payroll
