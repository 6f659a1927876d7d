#include "report/period_report.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/error.h"
#include "base/values.h"
#include "exchange/export.h"
#include "base/money.h"
#include "schedule/chart.h"
#include "schedule/html_page.h"
#include "schedule/xml_escape.h"
#include "store/database.h"
#include "store/latest_run.h"
#include "store/meta.h"
#include "store/run_shards.h"

namespace pgksi::payroll {
namespace {

// NULL and empty text become the same here. The page relies on this for a run without a finish
// time: the empty string makes it leave out the "finished" part.
std::string TextOr(const Statement& s, int column) {
  return s.IsNull(column) ? std::string() : std::string(s.Text(column));
}

// The rules in the order the page groups them, with their names and colours.
struct Rule {
  const char* rol;  // RESULT.ROL
  const char* name;
  const char* color;
  const char* cmp_column;  // the CMP column that names the rule's concept
};
constexpr Rule kRules[] = {
    {"interest", "Interest", kInterestColor, "CPT_INTERES"},
    {"capital", "Capital", kCapitalColor, "CPT_CAPITAL"},
    {"insurance", "Insurance", kInsuranceColor, "CPT_SEGURO"},
    {"", "No rule", kOtherColor, nullptr},
};

int RuleIndex(std::string_view rol) {
  for (int i = 0; i < 3; ++i) {
    if (rol == kRules[i].rol) return i;
  }
  return 3;
}

// The first kListedProblems rows of `listing` of `run`, and the count of
// all of them. Its columns are TABLA, CLAVE, COLUMNA, PROBLEMA, after
// N_PRESTAMO when `with_loan`; a loan's employee is read from MSP.
PeriodReport::Problems ReadProblems(Database& db, const char* listing, std::int64_t run,
                                    bool with_loan) {
  const RunListing& l = *FindRunListing(listing);
  PeriodReport::Problems out;
  Statement s(db, RunListingSql(l));
  s.BindInt(1, run).BindInt(2, kListedProblems);
  Statement employee(db, "SELECT EMPLEADO FROM MSP WHERE N_PRESTAMO = ?1");
  while (s.Step()) {
    PeriodReport::Problem p;
    int c = 0;
    if (with_loan) p.n_prestamo = TextOr(s, c++);
    p.tabla = TextOr(s, c++);
    p.clave = TextOr(s, c++);
    p.columna = TextOr(s, c++);
    p.problema = TextOr(s, c++);
    if (with_loan) {
      employee.BindText(1, p.n_prestamo);
      if (employee.Step()) p.empleado = TextOr(employee, 0);
      employee.Reset();
    }
    out.first.push_back(std::move(p));
  }
  Statement count(db, std::string("SELECT count(*) FROM ") + l.table + " WHERE RUN = ?1");
  count.BindInt(1, run);
  out.total = count.Step() ? count.Int(0) : 0;
  return out;
}

// Each rule's concepts with their row counts and descriptions (each loan
// concept of CMP whose rule's concept it is); their totals are added up by
// ReadTotals. The database's own sum is not used for them: a server adds in
// the order it happens to scan the rows, which differs from one database to
// another, and a sum of doubles depends on the order of its additions.
void ReadConcepts(Database& db, PeriodReport& r) {
  Statement s(db,
              "SELECT ROL, CONCEPTO, count(*) FROM RESULT WHERE RUN = ?1 "
              "GROUP BY ROL, CONCEPTO");
  s.BindInt(1, r.run);
  while (s.Step()) r.concepts.push_back({TextOr(s, 0), TextOr(s, 1), "", s.Int(2), 0, 0});
  std::stable_sort(r.concepts.begin(), r.concepts.end(), [](const auto& a, const auto& b) {
    const int ra = RuleIndex(a.rol), rb = RuleIndex(b.rol);
    return ra != rb ? ra < rb : a.concepto < b.concepto;
  });
  for (PeriodReport::ConceptTotal& c : r.concepts) {
    const Rule& rule = kRules[RuleIndex(c.rol)];
    // A row of no rule takes the description of any loan concept naming it.
    const std::string where = rule.cmp_column != nullptr
                                  ? std::string(rule.cmp_column) + " = ?1"
                                  : "(CPT_INTERES = ?1 OR CPT_CAPITAL = ?1 OR CPT_SEGURO = ?1)";
    Statement names(db, "SELECT DESCRIPCION FROM CMP WHERE " + where + " ORDER BY CODIGO");
    names.BindText(1, c.concepto);
    while (names.Step()) {
      const std::string name = TextOr(names, 0);
      if (name.empty()) continue;
      c.description += (c.description.empty() ? "" : ", ") + name;
    }
  }
}

// The totals of each concept, as stored and as shown, and the kLargest
// loans by their shown total, in one pass over the run's rows in the order
// of the run (its key, so that nothing is sorted): each row as stored and in
// minor units, added up in that order, so that a concept's exact total is
// the one of the run's summary and the same on every database. Each loan's
// rows follow one another: a run stores the rows of each call together, the
// calls in the order of the loans, and a shard's rows after those of the
// shards before it. Ties keep the loan number's order, so that the list is
// the same on every read.
void ReadTotals(Database& db, PeriodReport& r) {
  Statement s(db,
              "SELECT N_PRESTAMO, EMPLEADO, ROL, CONCEPTO, VALOR FROM RESULT WHERE RUN = ?1 "
              "ORDER BY SEQ");
  s.BindInt(1, r.run);
  std::map<std::pair<std::string, std::string>, PeriodReport::ConceptTotal*> by_concept;
  for (PeriodReport::ConceptTotal& c : r.concepts) by_concept[{c.rol, c.concepto}] = &c;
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
  std::pair<std::string, std::string> key;
  while (s.Step()) {
    if (loan && s.Text(0) != loan->n_prestamo) close();
    if (!loan) loan = PeriodReport::LoanTotal{std::string(s.Text(0)), std::string(s.Text(1)), 0, 0};
    const double amount = s.Real(4);
    const double shown = r.money.Round(amount);
    loan->total += amount;
    loan->shown_total = r.money.Round(loan->shown_total + shown);
    key.first.assign(s.Text(2));
    key.second.assign(s.Text(3));
    if (const auto c = by_concept.find(key); c != by_concept.end()) {
      c->second->total += amount;
      c->second->shown_total = r.money.Round(c->second->shown_total + shown);
    }
  }
  close();
  std::sort_heap(largest.begin(), largest.end(), larger);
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
std::string Th(const std::string& text) { return "<th scope=\"col\">" + text + "</th>"; }

// A count with thousands grouped: "50,001".
std::string Grouped(std::int64_t n) { return GroupedAmount(static_cast<double>(n), 0); }

// "1 loan", "67 loans".
std::string Loans(std::int64_t n, const char* one = "loan", const char* many = "loans") {
  return Grouped(n) + " " + (n == 1 ? one : many);
}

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

// The note over a cut list: its first rows of how many, and the command
// that writes them all.
std::string CutNote(const PeriodReport& r, const std::string& id, const char* listing,
                    std::int64_t shown, std::int64_t total) {
  if (total <= shown) return "";
  const std::string command = "pgksi export --db " + ShellWord(r.database) + " " + listing +
                              " --period " + ShellWord(r.period);
  return "<p class=\"cut\" id=\"" + id + "-cut\">The first " + Grouped(shown) + " of " +
         Grouped(total) + " rows; <code>" + XmlEscape(command) +
         "</code> writes them all as CSV.</p>\n";
}

// A listing's first rows as a table labelled by the heading `heading_id`,
// after the note of a cut list.
std::string ProblemTable(const PeriodReport& r, const char* listing, const std::string& heading_id,
                         const PeriodReport::Problems& rows, bool with_loan) {
  const std::string id = listing;
  const auto shown = static_cast<std::int64_t>(rows.first.size());
  std::string out = CutNote(r, id, listing, shown, rows.total);
  out += "<table id=\"" + id + "\" aria-labelledby=\"" + heading_id + "\">\n<thead><tr>" +
         (with_loan ? Th("Loan") + Th("Employee") : "") + Th("Table") + Th("Key") +
         Th("Column") + Th("Problem") + "</tr></thead>\n<tbody>\n";
  for (const PeriodReport::Problem& p : rows.first) {
    out += "<tr>" + (with_loan ? Td(p.n_prestamo) + Td(p.empleado) : "") + Td(p.tabla) +
           Td(p.clave) + Td(p.columna) + Td(p.problema) + "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// What needs the team's attention before anything else: the loans left out
// and the input the run went past, set apart at the top of the page.
std::string Attention(const PeriodReport& r) {
  if (r.rejected_loans.total == 0 && r.warning_rows.total == 0) return "";
  std::string what;
  if (r.rejected_loans.total > 0) what = Loans(r.rejected) + " rejected";
  if (r.warning_rows.total > 0) {
    what += (what.empty() ? "" : ", ") + Loans(r.warning_rows.total, "warning", "warnings");
  }
  std::string out = "<section class=\"attention\" id=\"attention\">\n<h2>Needs attention: " +
                    XmlEscape(what) + "</h2>\n";
  if (r.rejected_loans.total > 0) {
    out += "<h3 id=\"rejected-heading\">Rejected: left out of the run, not charged</h3>\n" +
           ProblemTable(r, "rejected", "rejected-heading", r.rejected_loans, true);
  }
  if (r.warning_rows.total > 0) {
    out += "<h3 id=\"warnings-heading\">Warnings: implausible input that the run went "
           "past</h3>\n" +
           ProblemTable(r, "warnings", "warnings-heading", r.warning_rows, false);
  }
  return out + "</section>\n";
}

// The counts of the run.
std::string Counts(const PeriodReport& r) {
  std::string out =
      "<table id=\"counts\" aria-labelledby=\"run-heading\">\n<tbody>\n";
  auto row = [&](const char* label, std::int64_t value) {
    out += std::string("<tr><th scope=\"row\">") + label + "</th><td class=\"amount\">" +
           Grouped(value) + "</td></tr>\n";
  };
  row("Loans calculated", r.loans);
  row("Rows deducted", r.rows);
  row("Held back (installment not yet due)", r.held);
  row("Rejected", r.rejected);
  row("Warnings", r.warnings);
  return out + "</tbody>\n</table>\n";
}

// The amounts deducted: a chart of the concepts coloured by rule, then a
// table of each rule's concepts with their descriptions, the rule's total
// and the total of all.
std::string Deductions(const PeriodReport& r, const Amounts& amounts) {
  std::string out = "<h2 id=\"deductions-heading\">Deducted, by rule and concept</h2>\n";
  if (r.concepts.empty()) return out + "<p id=\"concepts\">No row was deducted.</p>\n";

  ChartLayout chart;
  chart.id = "concept-chart";
  chart.title = "Deducted per concept in period " + r.period;
  chart.x_label = "Concept";
  chart.y_label = "Deducted" + (r.money.currency.empty() ? "" : " (" + r.money.currency + ")");
  chart.decimals = r.money.decimals;
  // One series a rule that charged anything, each concept's bar in its own.
  std::vector<int> series_of_rule(4, -1);
  for (const PeriodReport::ConceptTotal& c : r.concepts) {
    const int rule = RuleIndex(c.rol);
    if (series_of_rule[rule] < 0) {
      series_of_rule[rule] = static_cast<int>(chart.bars.size());
      chart.bars.push_back({kRules[rule].name, kRules[rule].color, {}});
    }
  }
  double sum = 0, shown_sum = 0;
  std::string in_words;
  for (const PeriodReport::ConceptTotal& c : r.concepts) {
    chart.categories.push_back(c.concepto);
    for (std::size_t b = 0; b < chart.bars.size(); ++b) {
      chart.bars[b].values.push_back(
          static_cast<int>(b) == series_of_rule[RuleIndex(c.rol)] ? c.shown_total : 0);
    }
    sum += c.total;
    shown_sum = r.money.Round(shown_sum + c.shown_total);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (series_of_rule[i] >= 0) in_words += std::string(in_words.empty() ? "" : ", ") + kRules[i].name;
  }
  chart.description = "One bar a concept, coloured by the rule that charged it (" + in_words +
                      "): the total of its rows in run " + std::to_string(r.run) +
                      " of period " + r.period + ", " + std::to_string(r.concepts.size()) +
                      " concept(s), " + amounts.Text(sum, shown_sum) + " in all.";
  out += "<figure>\n" + ChartSvg(chart, false) + "</figure>\n";

  out += "<table id=\"concepts\" aria-labelledby=\"deductions-heading\">\n<thead><tr>" +
         Th("Concept") + Th("Description") + Th("Rows") + Th("Deducted") +
         "</tr></thead>\n";
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<const PeriodReport::ConceptTotal*> of_rule;
    for (const PeriodReport::ConceptTotal& c : r.concepts) {
      if (static_cast<std::size_t>(RuleIndex(c.rol)) == i) of_rule.push_back(&c);
    }
    if (of_rule.empty()) continue;
    const Rule& rule = kRules[i];
    out += std::string("<tbody class=\"rule rule-") + (*rule.rol ? rule.rol : "none") +
           "\" style=\"--rule-color: " + rule.color + "\">\n";
    std::int64_t rows = 0;
    double total = 0, shown_total = 0;
    for (const PeriodReport::ConceptTotal* c : of_rule) {
      out += "<tr><th scope=\"row\">" + XmlEscape(c->concepto) + "</th>" + Td(c->description) +
             "<td class=\"amount\">" + Grouped(c->rows) + "</td>" +
             amounts.Cell(c->total, c->shown_total) + "</tr>\n";
      rows += c->rows;
      total += c->total;
      shown_total = r.money.Round(shown_total + c->shown_total);
    }
    out += "<tr class=\"subtotal\"><th scope=\"row\" colspan=\"2\"><span class=\"swatch\"></span>" +
           std::string(rule.name) + "</th><td class=\"amount\">" + Grouped(rows) + "</td>" +
           amounts.Cell(total, shown_total) + "</tr>\n</tbody>\n";
  }
  out += "<tfoot><tr><th scope=\"row\" colspan=\"2\">All" +
         (r.money.currency.empty() ? "" : " (" + XmlEscape(r.money.currency) + ")") +
         "</th><td class=\"amount\">" + Grouped(r.rows) + "</td>" + amounts.Cell(sum, shown_sum) +
         "</tr></tfoot>\n</table>\n";
  return out;
}

// The loans held back: the reason once when every listed loan shares it,
// and each loan with its employee and the due date the plug-in compared.
std::string HeldBack(const PeriodReport& r) {
  const HeldBackList& h = r.held_back;
  if (r.held == 0) return "<h2 id=\"held-back-heading\">Held back: none</h2>\n";
  std::string out = "<h2 id=\"held-back-heading\">Held back: " + Loans(r.held) +
                    " not charged in this period</h2>\n";
  if (h.first.empty()) {
    return out + "<p id=\"held-back\">Not listed: " +
           XmlEscape(h.dates_note.empty() ? std::string("the run stored no list of them")
                                          : h.dates_note) +
           ".</p>\n";
  }
  bool one_reason = true;
  for (const HeldBackLoan& l : h.first) one_reason = one_reason && l.nota == h.first[0].nota;
  if (one_reason) {
    out += "<p id=\"held-back-why\">Why: " + XmlEscape(h.first[0].nota) +
           ". The due date is that of each loan's next installment, compared with the "
           "period's control date (its last day, moved to the 30th at the end of "
           "February).</p>\n";
  }
  if (!h.dates_note.empty()) {
    out += "<p class=\"note\" id=\"held-back-dates\">Due dates: " + XmlEscape(h.dates_note) +
           ".</p>\n";
  }
  const auto shown = static_cast<std::int64_t>(h.first.size());
  out += CutNote(r, "held-back", "held-back", shown, h.total);
  out += "<table id=\"held-back\" aria-labelledby=\"held-back-heading\">\n<thead><tr>" +
         Th("Loan") + Th("Employee") + (one_reason ? "" : Th("Why")) +
         Th("Next installment due") + Th("Control date") + "</tr></thead>\n<tbody>\n";
  for (const HeldBackLoan& l : h.first) {
    out += "<tr>" + Td(l.n_prestamo) + Td(l.empleado) + (one_reason ? "" : Td(l.nota)) +
           "<td class=\"date\">" + XmlEscape(l.due.value_or("")) + "</td><td class=\"date\">" +
           XmlEscape(l.control.value_or("")) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

std::string Largest(const PeriodReport& r, const Amounts& amounts) {
  std::string out = "<h2 id=\"largest-heading\">Largest deductions</h2>\n";
  if (r.largest.empty()) return out + "<p id=\"largest\">None.</p>\n";
  out += "<table id=\"largest\" aria-labelledby=\"largest-heading\">\n<thead><tr>" + Th("Loan") +
         Th("Employee") + Th("Deducted") + "</tr></thead>\n<tbody>\n";
  for (const PeriodReport::LoanTotal& l : r.largest) {
    out += "<tr>" + Td(l.n_prestamo) + Td(l.empleado) + amounts.Cell(l.total, l.shown_total) +
           "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

}  // namespace

PeriodReport ReadPeriodReport(Database& db, const std::string& period,
                              const DiagnosticPlugin* diagnostic) {
  PeriodReport r;
  r.period = period;
  {
    Statement cpr(db,
                  "SELECT C.F_INI, C.F_FIN, C.TIPO_NOMINA, T.DESCRIPCION FROM CPR C "
                  "LEFT JOIN TNM T ON T.CODIGO = C.TIPO_NOMINA WHERE C.CODIGO = ?1");
    cpr.BindText(1, period);
    if (!cpr.Step()) {
      throw Error(ErrorKind::kBadInput, "unknown period '" + period + "' (no such CPR.CODIGO)");
    }
    r.f_ini = TextOr(cpr, 0);
    r.f_fin = TextOr(cpr, 1);
    r.payroll_type = TextOr(cpr, 2);
    r.payroll_type_name = TextOr(cpr, 3);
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
  r.money = ReadMoneyFormat(db);
  ReadConcepts(db, r);
  ReadTotals(db, r);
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
  const std::string type =
      "payroll " + r.payroll_type +
      (r.payroll_type_name.empty() ? std::string() : " (" + r.payroll_type_name + ")");
  const std::string title = "Period " + r.period + ", " + r.f_ini + " to " + r.f_fin + ", " + type;
  std::string body = "<p class=\"subtitle\">Run " + std::to_string(r.run) + ", started " +
                     XmlEscape(r.started) +
                     (r.finished.empty() ? "" : ", finished " + XmlEscape(r.finished)) + "; " +
                     (r.posted ? "posted" : "not posted") + ". Amounts in " +
                     (r.money.currency.empty() ? std::string("the payroll's currency")
                                               : XmlEscape(r.money.currency)) +
                     (exact ? ", as stored" : "") + ".</p>\n";
  if (!r.shards_missing.empty()) {
    body += "<p class=\"note\">Incomplete: shard(s) " + ShardList(r.shards_missing) +
            " of the run's " + std::to_string(r.shards) +
            " are not stored yet; the counts and rows below are those of the shards stored, "
            "and the run is posted only once every shard is.</p>\n";
  }
  body += Attention(r);
  body += "<h2 id=\"run-heading\">The run</h2>\n" + Counts(r);
  body += Deductions(r, amounts);
  body += HeldBack(r);
  body += Largest(r, amounts);
  return HtmlPage(title, body);
}

}  // namespace pgksi::payroll
