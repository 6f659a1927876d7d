#include "report/period_report.h"

#include <algorithm>
#include <optional>

#include "base/error.h"
#include "base/values.h"
#include "exchange/export.h"
#include "schedule/chart.h"
#include "store/database.h"
#include "store/meta.h"
#include "store/run_shards.h"

namespace pgksi::payroll {
namespace {

std::string TextOr(const Statement& s, int column) {
  return s.IsNull(column) ? std::string() : std::string(s.Text(column));
}

// The first kListedProblems rows of `listing` of `run`, and the count of
// all of them. Its columns are TABLA, CLAVE, COLUMNA, PROBLEMA, after
// N_PRESTAMO when `with_loan`.
PeriodReport::Problems ReadProblems(Database& db, const char* listing, std::int64_t run,
                                    bool with_loan) {
  const RunListing& l = *FindRunListing(listing);
  PeriodReport::Problems out;
  Statement s(db, RunListingSql(l));
  s.BindInt(1, run).BindInt(2, kListedProblems);
  while (s.Step()) {
    PeriodReport::Problem p;
    int c = 0;
    if (with_loan) p.n_prestamo = TextOr(s, c++);
    p.tabla = TextOr(s, c++);
    p.clave = TextOr(s, c++);
    p.columna = TextOr(s, c++);
    p.problema = TextOr(s, c++);
    out.first.push_back(std::move(p));
  }
  Statement count(db, std::string("SELECT count(*) FROM ") + l.table + " WHERE RUN = ?1");
  count.BindInt(1, run);
  out.total = count.Step() ? count.Int(0) : 0;
  return out;
}

// `word` as a shell reads it back: as it is when it holds only characters
// that no shell treats specially, else in single quotes.
std::string ShellWord(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word) {
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("_-./:+,@%=").find(c) != std::string_view::npos);
  }
  if (plain) return word;
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Td(const std::string& text) { return "<td>" + XmlEscape(text) + "</td>"; }

// A count with thousands grouped: "50,001".
std::string Grouped(std::int64_t n) { return GroupedAmount(static_cast<double>(n), 0); }

// How the page writes amounts: in minor units, or as stored.
struct Amounts {
  const MoneyFormat& money;
  bool exact;
  // One amount, as stored (`exact_value`) or as shown (`shown_value`).
  std::string Text(double exact_value, double shown_value) const {
    return exact ? FormatReal(exact_value) : GroupedAmount(shown_value, money.decimals);
  }
  std::string Cell(double exact_value, double shown_value) const {
    return "<td class=\"amount\">" + Text(exact_value, shown_value) + "</td>";
  }
};

// The table of a listing's first rows, and when they are not all of them,
// their count and the command that writes them all.
std::string ProblemTable(const PeriodReport& r, const char* listing, const std::string& caption,
                         const PeriodReport::Problems& rows, bool with_loan) {
  const std::string id = listing;
  if (rows.first.empty()) return "<p id=\"" + id + "\">None.</p>\n";
  const auto shown = static_cast<std::int64_t>(rows.first.size());
  const bool cut = rows.total > shown;
  const std::string first = Grouped(shown) + " of " + Grouped(rows.total);
  std::string out;
  if (cut) {
    const std::string command = "pgksi export --db " + ShellWord(r.database) + " " + listing +
                                " --period " + ShellWord(r.period);
    out += "<p class=\"cut\" id=\"" + id + "-cut\">The first " + first + " rows; <code>" +
           XmlEscape(command) + "</code> writes them all as CSV.</p>\n";
  }
  out += "<table id=\"" + id + "\">\n<caption>" + XmlEscape(caption) +
         (cut ? ": the first " + first : std::string()) +
         "</caption>\n<thead><tr>" + (with_loan ? "<th scope=\"col\">Loan</th>" : "") +
         "<th scope=\"col\">Table</th><th scope=\"col\">Key</th><th "
         "scope=\"col\">Column</th><th scope=\"col\">Problem</th></tr></thead>\n"
         "<tbody>\n";
  for (const PeriodReport::Problem& p : rows.first) {
    out += "<tr>" + (with_loan ? Td(p.n_prestamo) : "") + Td(p.tabla) + Td(p.clave) +
           Td(p.columna) + Td(p.problema) + "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// The held-back loans: the first rows with the due dates that the plug-in
// worked out, the count, and the command that lists them all.
std::string HeldBackTable(const PeriodReport& r) {
  const HeldBackList& h = r.held_back;
  if (h.first.empty()) {
    if (r.held == 0) return "<p id=\"held-back\">None.</p>\n";
    return "<p id=\"held-back\">" + Grouped(r.held) + " loan(s) held back; not listed: " +
           XmlEscape(h.dates_note.empty() ? std::string("the run stored no list of them")
                                          : h.dates_note) +
           ".</p>\n";
  }
  const auto shown = static_cast<std::int64_t>(h.first.size());
  const bool cut = h.total > shown;
  const std::string first = Grouped(shown) + " of " + Grouped(h.total);
  std::string out;
  if (cut) {
    const std::string command = "pgksi export --db " + ShellWord(r.database) +
                                " held-back --period " + ShellWord(r.period);
    out += "<p class=\"cut\" id=\"held-back-cut\">The first " + first + " rows; <code>" +
           XmlEscape(command) + "</code> writes them all as CSV.</p>\n";
  }
  if (!h.dates_note.empty()) {
    out += "<p class=\"note\" id=\"held-back-dates\">Due dates: " + XmlEscape(h.dates_note) +
           ".</p>\n";
  }
  out += "<table id=\"held-back\">\n<caption>Loans held back, not charged in this period" +
         (cut ? ": the first " + first : std::string()) +
         "</caption>\n<thead><tr><th scope=\"col\">Loan</th><th scope=\"col\">Employee</th>"
         "<th scope=\"col\">Why</th><th scope=\"col\">Next installment due</th><th "
         "scope=\"col\">Compared with</th></tr></thead>\n<tbody>\n";
  for (const HeldBackLoan& l : h.first) {
    out += "<tr>" + Td(l.n_prestamo) + Td(l.empleado) + Td(l.nota) + Td(l.due.value_or("")) +
           Td(l.control ? *l.control + " (control date)" : "") + "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// The shown totals of each concept and the kLargest loans by their shown
// total: each row in minor units, added up, in one pass over the run's rows
// loan by loan. Ties keep the loan number's order, so that the list is the
// same on every read.
void ReadShownTotals(Database& db, PeriodReport& r) {
  Statement s(db,
              "SELECT N_PRESTAMO, EMPLEADO, CONCEPTO, VALOR FROM RESULT WHERE RUN = ?1 "
              "ORDER BY N_PRESTAMO, SEQ");
  s.BindInt(1, r.run);
  auto larger = [](const PeriodReport::LoanTotal& a, const PeriodReport::LoanTotal& b) {
    return a.shown_total != b.shown_total ? a.shown_total > b.shown_total
                                          : a.n_prestamo < b.n_prestamo;
  };
  std::vector<PeriodReport::LoanTotal>& largest = r.largest;  // a heap, smallest on top
  std::optional<PeriodReport::LoanTotal> loan;
  auto close = [&] {
    if (!loan) return;
    if (largest.size() < static_cast<std::size_t>(kLargest)) {
      largest.push_back(std::move(*loan));
      std::push_heap(largest.begin(), largest.end(), larger);
    } else if (larger(*loan, largest.front())) {
      std::pop_heap(largest.begin(), largest.end(), larger);
      largest.back() = std::move(*loan);
      std::push_heap(largest.begin(), largest.end(), larger);
    }
    loan.reset();
  };
  while (s.Step()) {
    if (loan && s.Text(0) != loan->n_prestamo) close();
    if (!loan) loan = PeriodReport::LoanTotal{std::string(s.Text(0)), std::string(s.Text(1)), 0, 0};
    const double amount = s.Real(3);
    const double shown = r.money.Round(amount);
    loan->total += amount;
    loan->shown_total = r.money.Round(loan->shown_total + shown);
    const std::string_view concepto = s.Text(2);
    for (PeriodReport::ConceptTotal& c : r.concepts) {
      if (c.concepto == concepto) {
        c.shown_total = r.money.Round(c.shown_total + shown);
        break;
      }
    }
  }
  close();
  std::sort_heap(largest.begin(), largest.end(), larger);
}

}  // namespace

PeriodReport ReadPeriodReport(Database& db, const std::string& period,
                              const DiagnosticPlugin* diagnostic) {
  PeriodReport r;
  r.period = period;
  {
    Statement cpr(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1");
    cpr.BindText(1, period);
    if (!cpr.Step()) {
      throw Error(ErrorKind::kBadInput, "unknown period '" + period + "' (no such CPR.CODIGO)");
    }
  }
  Statement run(db,
                "SELECT ID, STARTED, FINISHED, LOANS, ROWS, HELD, REJECTED, WARNINGS FROM RUN "
                "WHERE PERIODO = ?1 ORDER BY ID DESC LIMIT 1");
  run.BindText(1, period);
  if (!run.Step()) {
    throw Error(ErrorKind::kBadInput, "period '" + period +
                                          "' was never run (no RUN row); pgksi run calculates "
                                          "it and stores what the report shows");
  }
  r.run = run.Int(0);
  r.started = TextOr(run, 1);
  r.finished = TextOr(run, 2);
  r.loans = run.Int(3);
  r.rows = run.Int(4);
  r.held = run.Int(5);
  r.rejected = run.Int(6);
  r.warnings = run.Int(7);
  {
    Statement post(db, "SELECT 1 FROM POST WHERE PERIODO = ?1 AND RUN = ?2");
    post.BindText(1, period).BindInt(2, r.run);
    r.posted = post.Step();
  }
  const ShardState shards = ReadShards(db, r.run);
  r.shards = shards.shards;
  r.shards_missing = shards.Missing();
  r.money = ReadMoneyFormat(db);
  {
    // The exact totals add the amounts in the order of the run, as its
    // summary does.
    Statement s(db,
                "SELECT CONCEPTO, count(*), sum(VALOR) FROM RESULT WHERE RUN = ?1 "
                "GROUP BY CONCEPTO ORDER BY CONCEPTO");
    s.BindInt(1, r.run);
    while (s.Step()) r.concepts.push_back({std::string(s.Text(0)), s.Int(1), s.Real(2), 0});
  }
  ReadShownTotals(db, r);
  r.rejected_loans = ReadProblems(db, "rejected", r.run, true);
  r.warning_rows = ReadProblems(db, "warnings", r.run, false);
  r.held_back = ReadHeldBack(db, r.run, kListedProblems);
  if (diagnostic != nullptr) {
    AddDueDates(db, period, r.run, *diagnostic, r.held_back);
  } else if (!r.held_back.first.empty()) {
    r.held_back.dates_note = "the diagnostic plug-in (libpgksi_explain.so) was not loaded";
  }
  r.database = db.path();
  return r;
}

std::string PeriodReportHtml(const PeriodReport& r, bool exact) {
  const Amounts amounts{r.money, exact};
  const std::string title = "Period " + r.period + ": run " + std::to_string(r.run);
  std::string body = "<p>Run " + std::to_string(r.run) + ", started " + XmlEscape(r.started) +
                     (r.finished.empty() ? "" : ", finished " + XmlEscape(r.finished)) + "; " +
                     (r.posted ? "posted" : "not posted") + ".</p>\n";
  if (!r.shards_missing.empty()) {
    body += "<p>Incomplete: shard(s) " + ShardList(r.shards_missing) + " of the run's " +
            std::to_string(r.shards) +
            " are not stored yet; the counts and rows below are those of the shards stored, "
            "and the run is posted only once every shard is.</p>\n";
  }
  body += "<table id=\"counts\">\n<caption>The run</caption>\n<tbody>\n";
  for (const auto& [label, value] :
       {std::pair<const char*, std::int64_t>{"Loans calculated", r.loans},
        {"Rows", r.rows},
        {"Held back (installment not yet due)", r.held},
        {"Rejected", r.rejected},
        {"Warnings", r.warnings}}) {
    body += "<tr><th scope=\"row\">" + std::string(label) + "</th><td class=\"amount\">" +
            std::to_string(value) + "</td></tr>\n";
  }
  body += "</tbody>\n</table>\n";

  ChartLayout chart;
  chart.id = "concept-chart";
  chart.title = "Totals per concept, period " + r.period;
  chart.x_label = "Concept";
  chart.y_label = "Total deducted";
  chart.bars = {{"Total", "#0072b2", {}}};
  chart.decimals = r.money.decimals;
  double sum = 0, shown_sum = 0;
  for (const PeriodReport::ConceptTotal& c : r.concepts) {
    chart.categories.push_back(c.concepto);
    chart.bars[0].values.push_back(c.shown_total);
    sum += c.total;
    shown_sum = r.money.Round(shown_sum + c.shown_total);
  }
  chart.description = "One bar a concept: the total of its rows in run " +
                      std::to_string(r.run) + " of period " + r.period + ", " +
                      std::to_string(r.concepts.size()) + " concept(s), " +
                      amounts.Text(sum, shown_sum) + " in all.";
  body += "<h2>Totals per concept</h2>\n<figure>\n" + ChartSvg(chart, false) + "</figure>\n";
  body += "<table id=\"concepts\">\n<caption>Totals per concept</caption>\n<thead><tr><th "
          "scope=\"col\">Concept</th><th scope=\"col\">Rows</th><th "
          "scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
  for (const PeriodReport::ConceptTotal& c : r.concepts) {
    body += "<tr><th scope=\"row\">" + XmlEscape(c.concepto) + "</th><td class=\"amount\">" +
            std::to_string(c.rows) + "</td>" + amounts.Cell(c.total, c.shown_total) + "</tr>\n";
  }
  body += "</tbody>\n<tfoot><tr><th scope=\"row\">All</th><td class=\"amount\">" +
          std::to_string(r.rows) + "</td>" + amounts.Cell(sum, shown_sum) +
          "</tr></tfoot>\n</table>\n";

  body += "<h2>Rejected loans</h2>\n" +
          ProblemTable(r, "rejected", "Loans left out of the run", r.rejected_loans, true);
  body += "<h2>Warnings</h2>\n" +
          ProblemTable(r, "warnings", "Implausible input that the run went past", r.warning_rows,
                       false);
  body += "<h2>Held-back loans</h2>\n" + HeldBackTable(r);
  body += "<h2>Largest deductions</h2>\n";
  if (r.largest.empty()) {
    body += "<p id=\"largest\">None.</p>\n";
  } else {
    body += "<table id=\"largest\">\n<caption>The " + std::to_string(r.largest.size()) +
            " loan(s) with the largest total of rows</caption>\n<thead><tr><th "
            "scope=\"col\">Loan</th><th scope=\"col\">Employee</th><th "
            "scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
    for (const PeriodReport::LoanTotal& l : r.largest) {
      body += "<tr>" + Td(l.n_prestamo) + Td(l.empleado) + amounts.Cell(l.total, l.shown_total) +
              "</tr>\n";
    }
    body += "</tbody>\n</table>\n";
  }
  return HtmlPage(title, body);
}

}  // namespace pgksi::payroll
