#include "report/period_report.h"

#include "base/error.h"
#include "base/values.h"
#include "exchange/export.h"
#include "schedule/chart.h"
#include "store/database.h"
#include "store/latest_run.h"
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
std::string Amount(double v) { return "<td class=\"amount\">" + FormatAmount(v) + "</td>"; }

// A count with thousands grouped: "50,001".
std::string Grouped(std::int64_t n) { return GroupedAmount(static_cast<double>(n)); }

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

}  // namespace

PeriodReport ReadPeriodReport(Database& db, const std::string& period) {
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
                "WHERE ID = (" + LatestRunSql("?1") + ")");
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
  {
    Statement s(db,
                "SELECT CONCEPTO, count(*), sum(VALOR) FROM RESULT WHERE RUN = ?1 "
                "GROUP BY CONCEPTO ORDER BY CONCEPTO");
    s.BindInt(1, r.run);
    while (s.Step()) r.concepts.push_back({std::string(s.Text(0)), s.Int(1), s.Real(2)});
  }
  r.rejected_loans = ReadProblems(db, "rejected", r.run, true);
  r.warning_rows = ReadProblems(db, "warnings", r.run, false);
  r.database = db.path();
  {
    // Ties keep the loan number's order, so that the list is the same on
    // every read.
    Statement s(db,
                "SELECT N_PRESTAMO, min(EMPLEADO), sum(VALOR) AS T FROM RESULT WHERE RUN = ?1 "
                "GROUP BY N_PRESTAMO ORDER BY T DESC, N_PRESTAMO LIMIT ?2");
    s.BindInt(1, r.run).BindInt(2, kLargest);
    while (s.Step()) r.largest.push_back({std::string(s.Text(0)), std::string(s.Text(1)), s.Real(2)});
  }
  return r;
}

std::string PeriodReportHtml(const PeriodReport& r) {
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
  double sum = 0;
  for (const PeriodReport::ConceptTotal& c : r.concepts) {
    chart.categories.push_back(c.concepto);
    chart.bars[0].values.push_back(c.total);
    sum += c.total;
  }
  chart.description = "One bar a concept: the total of its rows in run " +
                      std::to_string(r.run) + " of period " + r.period + ", " +
                      std::to_string(r.concepts.size()) + " concept(s), " +
                      GroupedAmount(sum) + " in all.";
  body += "<h2>Totals per concept</h2>\n<figure>\n" + ChartSvg(chart, false) + "</figure>\n";
  body += "<table id=\"concepts\">\n<caption>Totals per concept</caption>\n<thead><tr><th "
          "scope=\"col\">Concept</th><th scope=\"col\">Rows</th><th "
          "scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
  for (const PeriodReport::ConceptTotal& c : r.concepts) {
    body += "<tr><th scope=\"row\">" + XmlEscape(c.concepto) + "</th><td class=\"amount\">" +
            std::to_string(c.rows) + "</td><td class=\"amount\">" + FormatTotal(c.total) +
            "</td></tr>\n";
  }
  body += "</tbody>\n<tfoot><tr><th scope=\"row\">All</th><td class=\"amount\">" +
          std::to_string(r.rows) + "</td><td class=\"amount\">" + FormatTotal(sum) +
          "</td></tr></tfoot>\n</table>\n";

  body += "<h2>Rejected loans</h2>\n" +
          ProblemTable(r, "rejected", "Loans left out of the run", r.rejected_loans, true);
  body += "<h2>Warnings</h2>\n" +
          ProblemTable(r, "warnings", "Implausible input that the run went past", r.warning_rows,
                       false);
  body += "<h2>Largest deductions</h2>\n";
  if (r.largest.empty()) {
    body += "<p id=\"largest\">None.</p>\n";
  } else {
    body += "<table id=\"largest\">\n<caption>The " + std::to_string(r.largest.size()) +
            " loan(s) with the largest total of rows</caption>\n<thead><tr><th "
            "scope=\"col\">Loan</th><th scope=\"col\">Employee</th><th "
            "scope=\"col\">Total</th></tr></thead>\n<tbody>\n";
    for (const PeriodReport::LoanTotal& l : r.largest) {
      body += "<tr>" + Td(l.n_prestamo) + Td(l.empleado) + Amount(l.total) + "</tr>\n";
    }
    body += "</tbody>\n</table>\n";
  }
  return HtmlPage(title, body);
}

}  // namespace pgksi::payroll
