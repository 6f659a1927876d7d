// `pgksi schedule --svg/--html` and `pgksi report --html` as a person sees
// them: the pages rendered by headless Chromium into a PNG that is not a
// blank page, and the DOM that Chromium builds from them holding the chart's
// parts (its title and description for screen readers, the legend, one bar
// a period or concept, the payoff mark) and the figures.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/values.h"
#include "tests/e2e/engine_fixture.h"
#include "tests/unit/schedule/browser.h"

namespace pgksi::payroll::testing {
namespace {

class ChartsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    chromium_ = FindProgram("chromium");
  }

  // The DOM of `html` as Chromium builds it. Skips when Chromium is missing.
  std::string Dom(const std::string& html) {
    const std::string out = PathOf("dom.html");
    EXPECT_EQ(Chromium(chromium_, PathOf(""), "--dump-dom", html, out), 0)
        << ReadFile(out + ".err");
    return ReadFile(out);
  }

  // Renders `html` to a PNG and returns its size in bytes. With
  // PGKSI_TEST_SHOTS set to a folder, the PNG is copied there too, for a
  // person to look at.
  long Png(const std::string& html, const std::string& name) {
    const std::string png = PathOf(name);
    EXPECT_EQ(Chromium(chromium_, PathOf(""), "--screenshot=" + png, html, PathOf(name + ".out")),
              0)
        << ReadFile(PathOf(name + ".out.err"));
    if (const char* shots = std::getenv("PGKSI_TEST_SHOTS"); shots != nullptr && *shots) {
      const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      std::system(("cp " + Quote(png) + " " + Quote(std::string(shots) + "/" + test + "-" + name))
                      .c_str());
    }
    return FileSize(png);
  }

  std::string chromium_;
};

#define SKIP_WITHOUT_CHROMIUM()                                                         \
  if (chromium_.empty())                                                                \
  GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it); "   \
                  "the pages were not rendered"

// The schedule of PR-1 from the fixture without its ledger rows (which
// hold its capital back): interest, capital and insurance every period
// until it is paid off.
TEST_F(ChartsTest, ScheduleChartShowsEveryPeriodAndThePayoff) {
  const std::string db = NewFixture();
  Exec(db, "DELETE FROM LIB WHERE N_PRESTAMO = 'PR-1'");
  const std::string svg = PathOf("s.svg"), html = PathOf("s.html");
  const Exit json = Pgksi({"schedule", "--db", db, "--loan", "PR-1", "--json", "--svg", svg,
                           "--html", html});
  ASSERT_EQ(json.code, 0) << json.err;
  const nlohmann::json schedule = nlohmann::json::parse(json.out);
  const auto& periods = schedule.at("periods");
  ASSERT_GT(periods.size(), 2u);
  ASSERT_FALSE(schedule.at("paid_off").is_null()) << schedule.at("end_text");
  const std::string paid_off = schedule.at("paid_off").get<std::string>();

  // The page fetches nothing and runs nothing.
  const std::string page = ReadFile(html);
  for (const char* outside : {"<script", "src=", "href=", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(page.find("@media print"), std::string::npos);

  SKIP_WITHOUT_CHROMIUM();
  const std::string dom = Dom(html);
  ASSERT_NE(dom.find("<svg"), std::string::npos) << dom.substr(0, 400);
  EXPECT_NE(dom.find("role=\"img\""), std::string::npos);
  EXPECT_NE(dom.find("aria-labelledby=\"schedule-chart-title schedule-chart-desc\""),
            std::string::npos);
  EXPECT_NE(dom.find("<title id=\"schedule-chart-title\">Schedule of loan PR-1"),
            std::string::npos);
  EXPECT_NE(dom.find("<desc id=\"schedule-chart-desc\">"), std::string::npos);
  EXPECT_EQ(Count(dom, "<g class=\"legend-entry\">"), 4);  // three amounts and the balance
  for (const char* name : {">Interest<", ">Capital<", ">Insurance<", ">Balance<"}) {
    EXPECT_NE(dom.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(Count(dom, "<g class=\"bar\" "), static_cast<int>(periods.size()));
  for (const auto& p : periods) {
    EXPECT_NE(dom.find("data-category=\"" + p.at("period").get<std::string>() + "\""),
              std::string::npos);
  }
  EXPECT_EQ(Count(dom, "<g class=\"mark\">"), 1);
  EXPECT_NE(dom.find("<tr class=\"marked\"><th scope=\"row\" class=\"date\">" + paid_off +
                     " (paid off)"),
            std::string::npos);
  // The table has a row a period: the figures in words, not only drawn.
  EXPECT_EQ(Count(dom, "<th scope=\"row\""), static_cast<int>(periods.size()) + 1);

  // Rendered, the page is far from blank: an empty page of the same size
  // compresses to a small PNG of one colour.
  const std::string empty = WriteFile("empty.html", "<!DOCTYPE html><html><body></body></html>");
  const long blank = Png(empty, "empty.png");
  const long shown = Png(html, "schedule.png");
  ASSERT_GT(blank, 0);
  EXPECT_GT(shown, 8 * blank) << "blank page " << blank << " bytes, schedule " << shown;
}

// A script that a test adds to a copy of a page, for Chromium to measure
// what a person sees: it writes into <body data-layout="..."> the text of
// every date or period cell that wraps onto a second line, and of every
// axis tick that runs into its axis's name or off the drawing.
constexpr const char* kLayoutProbe = R"js(
<script>
const wrapped = [];
for (const cell of document.querySelectorAll('.date')) {
  const range = document.createRange();
  range.selectNodeContents(cell);
  const tops = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
  if (tops.size > 1) wrapped.push(cell.textContent);
}
const overflow = [];
for (const svg of document.querySelectorAll('svg.chart')) {
  const drawing = svg.getBoundingClientRect();
  for (const axis of svg.querySelectorAll('g.y-axis, g.line-axis')) {
    const name = axis.querySelector('text.axis-label').getBoundingClientRect();
    const left = axis.classList.contains('y-axis');
    for (const tick of axis.querySelectorAll('text:not(.axis-label)')) {
      const b = tick.getBoundingClientRect();
      const clear = left ? b.left >= name.right + 1 : b.right <= name.left - 1;
      if (!clear || b.left < drawing.left || b.right > drawing.right) {
        overflow.push(tick.textContent);
      }
    }
  }
}
document.body.setAttribute('data-layout', 'wrapped:' + wrapped.join('|') +
                                          ';overflow:' + overflow.join('|'));
</script>
)js";

// The schedule page answers first what the loan will cost and when it
// ends, then gives its terms; the + of made periods and the held-back marks
// are explained on the page.
TEST_F(ChartsTest, SchedulePageAnswersWhatItCostsAndWhenItEnds) {
  const std::string db = NewFixture();
  Exec(db, "DELETE FROM LIB WHERE N_PRESTAMO = 'PR-1'");
  struct Case {
    const char* loan;
    std::vector<std::string> more;
    const char* sql;     // run before the schedule
    const char* answer;  // in the answer box
  } cases[] = {
      {"PR-1", {}, "", "Paid off in period <strong>"},
      {"PR-1", {"--bound", "3"}, "", "Does not pay off within the bound of 3 periods: a balance of "},
      {"PR-1", {"--periods", "2"}, "", "Not paid off in the 2 period(s) projected: a balance of "},
      {"PR-4", {}, "", "Does not pay off: <strong>stalled</strong>. No capital was charged in 60 "},
      {"PR-1", {}, "UPDATE SLD SET SALDO = 0.4 WHERE N_PRESTAMO = 'PR-1'",
       "Does not pay off: <strong>insurance only</strong>. From period P1 on, only the insurance "
       "premium of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    if (*c.sql) Exec(db, c.sql);
    const std::string html = PathOf("s.html");
    std::vector<std::string> args = {"schedule", "--db", db, "--loan", c.loan, "--json", "--html",
                                     html};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Exit json = Pgksi(args);
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json schedule = nlohmann::json::parse(json.out);
    const std::string page = ReadFile(html);
    const std::size_t answer = page.find("<div class=\"answer");
    ASSERT_NE(answer, std::string::npos);
    EXPECT_LT(answer, page.find("<figure>"));
    EXPECT_LT(page.find("<dl class=\"summary\" id=\"terms\">"), page.find("<figure>"));
    EXPECT_TRUE(Contains(page.substr(answer, page.find("</div>", answer) - answer), c.answer))
        << page.substr(answer, 600);
    // The total to pay is the total of the table under the chart.
    const std::regex to_pay("To pay: <strong>([0-9,.]+)</strong>");
    const std::regex footer("<tfoot><tr><th scope=\"row\">Total</th><td></td><td></td>"
                            "(<td class=\"amount\">[^<]*</td>){3}<td class=\"amount\">([^<]*)</td>");
    std::smatch paid, total;
    ASSERT_TRUE(std::regex_search(page, paid, to_pay));
    ASSERT_TRUE(std::regex_search(page, total, footer));
    EXPECT_EQ(paid[1].str(), total[2].str());
    if (!schedule.at("paid_off").is_null()) {
      const auto& last = schedule.at("periods").back();
      EXPECT_TRUE(Contains(page, "Paid off in period <strong>" + last.at("period").get<std::string>() +
                                     "</strong>, which ends " + last.at("f_fin").get<std::string>()));
    }
    for (const char* term : {"Loan amount", "Balance", "Yearly rate", "Installment", "Start",
                             "Interest method", "Insurance rate", "Currency"}) {
      EXPECT_TRUE(Contains(page, "<dt>" + std::string(term) + "</dt>")) << term;
    }
    const bool generated = schedule.at("periods").back().at("generated").get<bool>();
    EXPECT_EQ(Contains(page, "Periods coded with a leading + (such as +2025-04-1)"), generated);
  }

  // PR-2 is held back every other period: each one is flagged in the chart
  // and the page says what the mark is.
  const std::string held_html = PathOf("held.html");
  const Exit held = Pgksi({"schedule", "--db", db, "--loan", "PR-2", "--periods", "6", "--json",
                           "--html", held_html});
  ASSERT_EQ(held.code, 0) << held.err;
  const nlohmann::json held_schedule = nlohmann::json::parse(held.out);
  int held_back = 0;
  for (const auto& p : held_schedule.at("periods")) held_back += p.at("held_back").get<bool>();
  ASSERT_GT(held_back, 0);
  const std::string page = ReadFile(held_html);
  EXPECT_EQ(Count(page, "<g class=\"bar flagged\""), held_back);
  EXPECT_EQ(Count(page, "<rect class=\"flag\""), held_back);
  EXPECT_TRUE(Contains(page, ">held back</text></g>")) << "in the legend";
  EXPECT_TRUE(Contains(page, "<p class=\"note\" id=\"held-note\">A grey strip on the axis"));
}

// At 1200 pixels a date or period code never wraps, and the axes' labels
// fit beside their names, also for amounts of hundreds of millions.
TEST_F(ChartsTest, SchedulePageLabelsFitAt1200Pixels) {
  SKIP_WITHOUT_CHROMIUM();
  const std::string db = NewFixture();
  Exec(db,
       "DELETE FROM LIB WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE SLD SET SALDO = 987654321.09 WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE MSP SET CUOTA = 123456789.5, VALOR = 999999999 WHERE N_PRESTAMO = 'PR-1'");
  for (const char* loan : {"PR-1", "PR-2"}) {
    SCOPED_TRACE(loan);
    const std::string html = PathOf(std::string(loan) + ".html");
    ASSERT_EQ(Pgksi({"schedule", "--db", db, "--loan", loan, "--html", html}).code, 0);
    std::string page = ReadFile(html);
    page.insert(page.rfind("</body>"), kLayoutProbe);
    const std::string probed = WriteFile(std::string(loan) + "-probed.html", page);
    const std::string out = PathOf("layout.html");
    ASSERT_EQ(std::system(("timeout 90 " + Quote(chromium_) +
                           " --headless=new --no-sandbox --disable-gpu --no-first-run "
                           "--window-size=1200,1400 --user-data-dir=" +
                           Quote(PathOf("probe-profile")) + " --dump-dom " +
                           Quote("file://" + probed) + " > " + Quote(out) + " 2>/dev/null")
                              .c_str()),
              0);
    const std::string dom = ReadFile(out);
    EXPECT_TRUE(Contains(dom, "data-layout=\"wrapped:;overflow:\"")) << dom.substr(0, 200);
    Png(html, std::string(loan) + ".png");
  }
}

// The SVG file alone is a well-formed XML document, for a schedule that
// pays off and for one that stalls (a period code with '+', a long
// description).
TEST_F(ChartsTest, SvgIsWellFormedXml) {
  const std::string xmllint = FindProgram("xmllint");
  if (xmllint.empty()) {
    GTEST_SKIP() << "xmllint is not installed (scripts/install-deps.sh installs libxml2-utils); "
                    "the SVG was not parsed";
  }
  const std::string db = NewFixture();
  Exec(db, "DELETE FROM LIB WHERE N_PRESTAMO = 'PR-4'");
  for (const char* loan : {"PR-4", "PR-1"}) {
    const std::string svg = PathOf(std::string(loan) + ".svg");
    const Exit made = Pgksi({"schedule", "--db", db, "--loan", loan, "--svg", svg});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(std::system((Quote(xmllint) + " --noout " + Quote(svg)).c_str()), 0) << loan;
    const std::string text = ReadFile(svg);
    EXPECT_TRUE(text.starts_with("<?xml")) << text.substr(0, 80);
    EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  }
}

// The fixture's period P1 with a rejected loan (PR-4, an impossible date)
// and a warning (PR-2's rate); PR-2 is held back.
TEST_F(ChartsTest, ReportShowsTheStoredRun) {
  const std::string db = NewFixture();
  Exec(db,
       "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-4';"
       "UPDATE MSP SET TASA = 180 WHERE N_PRESTAMO = 'PR-2'");
  const Exit run = Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string html = PathOf("r.html");
  const Exit report = Pgksi({"report", "--db", db, "--period", "P1", "--html", html});
  ASSERT_EQ(report.code, 0) << report.err;
  const std::string page = ReadFile(html);

  // The totals per concept are those of RESULT, each with the description
  // of its loan concept, and the largest loans those of RESULT in order.
  const std::vector<std::string> concepts = Rows(
      db, "SELECT CONCEPTO, count(*) FROM RESULT GROUP BY CONCEPTO ORDER BY CONCEPTO");
  ASSERT_FALSE(concepts.empty());
  for (const std::string& row : concepts) {
    const std::string concept_code = row.substr(0, row.find('|'));
    const std::string description = concept_code == "KAN" ? "Anticipo" : "Préstamo";
    EXPECT_NE(page.find("<tr><th scope=\"row\">" + concept_code + "</th><td>" + description +
                        "</td><td class=\"amount\">" + row.substr(row.find('|') + 1) + "</td>"),
              std::string::npos)
        << row;
  }
  EXPECT_NE(page.find("<td>PR-4</td><td>JOSÉ</td><td>MSP</td><td>&#39;PR-4&#39;</td>"
                      "<td>F_INICIO</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>MSP</td><td>&#39;PR-2&#39;</td><td>TASA</td><td>180 is above 100"),
            std::string::npos);
  EXPECT_NE(page.find("Held back (installment not yet due)</th><td class=\"amount\">1<"),
            std::string::npos);

  SKIP_WITHOUT_CHROMIUM();
  const std::string dom = Dom(html);
  ASSERT_NE(dom.find("<svg"), std::string::npos) << dom.substr(0, 400);
  EXPECT_NE(dom.find("<title id=\"concept-chart-title\">Deducted per concept in period P1</title>"),
            std::string::npos);
  EXPECT_NE(dom.find("<g class=\"legend\">"), std::string::npos);
  EXPECT_EQ(Count(dom, "<g class=\"bar\" "), static_cast<int>(concepts.size()));
  const std::string empty = WriteFile("empty.html", "<!DOCTYPE html><html><body></body></html>");
  const long blank = Png(empty, "empty.png");
  const long shown = Png(html, "report.png");
  ASSERT_GT(blank, 0);
  EXPECT_GT(shown, 8 * blank) << "blank page " << blank << " bytes, report " << shown;
}

// The largest deductions: the 20 loans of the largest totals, largest
// first, with ties in loan order, from a demo payroll of many loans.
TEST_F(ChartsTest, ReportListsTheTwentyLargestLoans) {
  const std::string db = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "300"}).code, 0);
  const std::string period = Rows(db, "SELECT CODIGO FROM CPR ORDER BY F_INI LIMIT 1").at(0);
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", period}).code, 0);
  const std::string html = PathOf("r.html");
  ASSERT_EQ(Pgksi({"report", "--db", db, "--period", period, "--html", html}).code, 0);
  const std::string page = ReadFile(html);
  const std::size_t table = page.find("<table id=\"largest\"");
  ASSERT_NE(table, std::string::npos);
  const std::string largest = page.substr(table, page.find("</table>", table) - table);
  std::vector<std::string> shown;
  const std::regex row("<tr><td>([^<]*)</td>");
  for (std::sregex_iterator it(largest.begin(), largest.end(), row), end; it != end; ++it) {
    shown.push_back((*it)[1]);
  }
  const std::vector<std::string> expected = Rows(
      db, "SELECT N_PRESTAMO FROM RESULT GROUP BY N_PRESTAMO "
          "ORDER BY sum(VALOR) DESC, N_PRESTAMO LIMIT 20");
  ASSERT_EQ(expected.size(), 20u);
  EXPECT_EQ(shown, expected);
}

// A run of 250 rejected loans: the page lists the first 200, in the order
// of `pgksi export rejected`, with the count and that command, which a
// shell reads back (the database's name holds a blank) and which writes
// them all.
TEST_F(ChartsTest, ReportListsTheFirst200RejectedAndTheCommandForAll) {
  const std::string db = NewFixture("pay roll.db");
  Exec(db,
       "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 250) "
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, "
       "AMORTIZACION, TP_CUOTA, TASA, PER_I, CUOTA, TASA_SEG, BASE_INT) "
       "SELECT printf('BAD-%03d', 251 - I), 'E-1', 'PRE', 'QUI', '2025-02-30', 1000, 15, 'A', 0, "
       "15, 100, 0, 'J' FROM N;"
       "UPDATE MSP SET TASA = 180 WHERE N_PRESTAMO = 'PR-2'");
  const Exit run = Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string html = PathOf("r.html");
  const Exit report = Pgksi({"report", "--db", db, "--period", "P1", "--html", html});
  ASSERT_EQ(report.code, 0) << report.err;
  const std::string page = ReadFile(html);

  const std::size_t table = page.find("<table id=\"rejected\"");
  ASSERT_NE(table, std::string::npos);
  const std::string rejected = page.substr(table, page.find("</table>", table) - table);
  std::vector<std::string> shown;
  const std::regex row("<tr><td>([^<]*)</td>");
  for (std::sregex_iterator it(rejected.begin(), rejected.end(), row), end; it != end; ++it) {
    shown.push_back((*it)[1]);
  }
  ASSERT_EQ(shown.size(), 200u);

  const std::regex cut("<p class=\"cut\" id=\"rejected-cut\">The first 200 of 250 rows; "
                       "<code>([^<]*)</code> writes them all as CSV.</p>");
  std::smatch note;
  ASSERT_TRUE(std::regex_search(page, note, cut)) << page.substr(0, 2000);
  EXPECT_EQ(std::regex_replace(note[1].str(), std::regex("&#39;"), "'"),
            "pgksi export --db '" + db + "' rejected --period P1");
  const Exit all = Pgksi({"export", "--db", db, "rejected", "--period", "P1"});
  ASSERT_EQ(all.code, 0) << all.err;
  std::vector<std::string> listed;
  const std::regex line("\nP1,([^,]*),");
  for (std::sregex_iterator it(all.out.begin(), all.out.end(), line), end; it != end; ++it) {
    listed.push_back((*it)[1]);
  }
  ASSERT_EQ(listed.size(), 250u);
  EXPECT_EQ(listed.front(), "BAD-001") << "by loan number, not as stored";
  EXPECT_EQ(shown, std::vector<std::string>(listed.begin(), listed.begin() + 200));

  // The warnings (PR-2's rate, and each new loan's) are cut the same way.
  EXPECT_TRUE(Contains(page, "<p class=\"cut\" id=\"warnings-cut\">The first 200 of 251 rows; "));
  EXPECT_TRUE(Contains(page, "warnings --period P1</code>"));
  EXPECT_TRUE(Contains(page, "<h2>Needs attention: 250 loans rejected, 251 warnings</h2>"));
}

// Amounts finer than the minor units: the page shows each in cents, and a
// total as the sum of the amounts shown (three rows of 0.005 show as 0.01
// and total 0.03, where their exact sum would show as 0.02); with --exact
// the stored amounts and their sums.
TEST_F(ChartsTest, ReportTotalsAreTheSumsOfTheAmountsShown) {
  const std::string db = NewFixture();
  Exec(db,
       "INSERT INTO RUN (ID, PERIODO, STARTED, FINISHED, ROWS) VALUES (1, 'P1', 't', 't', 4);"
       "INSERT INTO RUN_SHARD (RUN, SHARD, FINISHED) VALUES (1, 1, 't');"
       "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL) VALUES "
       "(1, 'P1', 'E-1', 'AN-1', 'SEG', 0.005, 1, 'insurance'),"
       "(1, 'P1', 'E-1', 'PR-1', 'SEG', 0.005, 2, 'insurance'),"
       "(1, 'P1', 'E-2', 'PR-2', 'SEG', 0.005, 3, 'insurance'),"
       "(1, 'P1', 'E-3', 'PR-3', 'INT', 1.82754, 4, 'interest')");
  const std::string html = PathOf("r.html"), exact = PathOf("exact.html");
  ASSERT_EQ(Pgksi({"report", "--db", db, "--period", "P1", "--html", html}).code, 0);
  ASSERT_EQ(Pgksi({"report", "--db", db, "--period", "P1", "--html", exact, "--exact"}).code, 0);
  const std::string page = ReadFile(html), exact_page = ReadFile(exact);
  auto total_of = [](const std::string& text, const std::string& label) {
    const std::regex cell("<th scope=\"row\"( colspan=\"2\")?>" + label +
                          "</th>(<td>[^<]*</td>)?<td class=\"amount\">[0-9]+</td><td "
                          "class=\"amount\">([^<]*)<");
    std::smatch m;
    return std::regex_search(text, m, cell) ? m[3].str() : std::string("(none)");
  };
  EXPECT_EQ(total_of(page, "SEG"), "0.03");
  EXPECT_EQ(total_of(page, "INT"), "1.83");
  EXPECT_EQ(total_of(page, "All"), "1.86");
  EXPECT_EQ(total_of(exact_page, "SEG"), FormatReal(0.005 + 0.005 + 0.005));
  EXPECT_EQ(total_of(exact_page, "INT"), "1.82754");
}

// The texts of every element `tag` of `html`, tags inside them removed.
std::vector<std::string> Texts(const std::string& html, const std::string& tag) {
  std::vector<std::string> out;
  const std::regex element("<" + tag + "[^>]*>([\\s\\S]*?)</" + tag + ">");
  for (std::sregex_iterator it(html.begin(), html.end(), element), end; it != end; ++it) {
    out.push_back(std::regex_replace((*it)[1].str(), std::regex("<[^>]*>"), ""));
  }
  return out;
}

// The page answers at a glance: the title names the period, its dates and
// payroll type; rejected loans and warnings come first, set apart; the
// amounts are grouped by rule, each rule in its colour in the table and the
// chart, each concept with its description; every loan table has the
// employee; no heading is said twice.
TEST_F(ChartsTest, ReportAnswersAtAGlance) {
  const std::string db = NewFixture();
  Exec(db,
       "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-4';"
       "UPDATE MSP SET TASA = 180 WHERE N_PRESTAMO = 'PR-2'");
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"}).code, 0);
  const std::string html = PathOf("r.html");
  ASSERT_EQ(Pgksi({"report", "--db", db, "--period", "P1", "--html", html}).code, 0);
  const std::string page = ReadFile(html);

  EXPECT_EQ(Texts(page, "h1"),
            std::vector<std::string>{"Period P1, 2025-03-01 to 2025-03-15, payroll QUI (Quincenal)"});
  const std::size_t attention = page.find("<section class=\"attention\"");
  ASSERT_NE(attention, std::string::npos);
  EXPECT_LT(attention, page.find("<h2 id=\"run-heading\">"));
  EXPECT_LT(page.find("<table id=\"rejected\""), page.find("</section>"));
  EXPECT_LT(page.find("<table id=\"warnings\""), page.find("</section>"));
  EXPECT_TRUE(Contains(page, "<h2>Needs attention: 1 loan rejected, 1 warning</h2>"));

  // The rules in order, each in its colour; INT, CAP and SEG are the
  // concepts of 'Préstamo', KAN of 'Anticipo'.
  const std::regex group("<tbody class=\"rule rule-([a-z]+)\" style=\"--rule-color: (#[0-9a-f]+)\">");
  std::vector<std::string> groups;
  for (std::sregex_iterator it(page.begin(), page.end(), group), end; it != end; ++it) {
    groups.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"interest #e69f00", "capital #0072b2",
                                              "insurance #009e73"}));
  EXPECT_TRUE(Contains(page, "<tr><th scope=\"row\">KAN</th><td>Anticipo</td>"));
  EXPECT_TRUE(Contains(page, "<tr><th scope=\"row\">SEG</th><td>Préstamo</td>"));
  for (const auto& [code, color] : {std::pair{"INT", "#e69f00"}, std::pair{"CAP", "#0072b2"},
                                    std::pair{"KAN", "#0072b2"}, std::pair{"SEG", "#009e73"}}) {
    const std::regex bar("<g class=\"bar\" data-category=\"" + std::string(code) +
                         "\"><title>[^<]*</title><rect [^>]*fill=\"" + color + "\"/></g>");
    EXPECT_TRUE(std::regex_search(page, bar)) << code;
  }

  // Every table of loans names their employees.
  for (const char* table : {"rejected", "held-back", "largest"}) {
    const std::size_t at = page.find("<table id=\"" + std::string(table) + "\"");
    ASSERT_NE(at, std::string::npos) << table;
    const std::string head = page.substr(at, page.find("</thead>", at) - at);
    EXPECT_TRUE(Contains(head, "<th scope=\"col\">Loan</th><th scope=\"col\">Employee</th>"))
        << table;
  }
  std::vector<std::string> headings;
  for (const char* tag : {"h1", "h2", "h3", "caption"}) {
    for (const std::string& text : Texts(page, tag)) headings.push_back(text);
  }
  const std::set<std::string> distinct(headings.begin(), headings.end());
  EXPECT_EQ(distinct.size(), headings.size()) << page.substr(0, 3000);

  // A clean run has nothing set apart; a chart of one rule alone has no
  // legend, its title saying what the bars are.
  const std::string clean = NewFixture("clean.db");
  Exec(clean, "DELETE FROM LIB; DELETE FROM SLD; DELETE FROM MSP WHERE N_PRESTAMO <> 'AN-1'");
  Exec(clean, "INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES ('AN-1', 'KAN', 1500)");
  ASSERT_EQ(Pgksi({"run", "--db", clean, "--period", "P1"}).code, 0);
  const std::string one = PathOf("one.html");
  ASSERT_EQ(Pgksi({"report", "--db", clean, "--period", "P1", "--html", one}).code, 0);
  const std::string single = ReadFile(one);
  EXPECT_FALSE(Contains(single, "class=\"attention\""));
  EXPECT_FALSE(Contains(single, "<g class=\"legend\">"));
  EXPECT_TRUE(Contains(single, "<g class=\"bar\" data-category=\"KAN\">"));

  SKIP_WITHOUT_CHROMIUM();
  const std::string dom = Dom(html);
  EXPECT_NE(dom.find("<section class=\"attention\""), std::string::npos);
  const std::string empty = WriteFile("empty.html", "<!DOCTYPE html><html><body></body></html>");
  const long blank = Png(empty, "empty.png");
  EXPECT_GT(Png(html, "report.png"), 8 * blank);
  EXPECT_GT(Png(one, "one-rule.png"), 8 * blank);
}

TEST_F(ChartsTest, ReportRefusesAPeriodWithoutARun) {
  const std::string db = NewFixture();
  const std::string html = PathOf("r.html");
  struct Case {
    const char* period;
    const char* says;
  };
  for (const Case& c : {Case{"P2", "pgksi report: period 'P2' was never run"},
                        Case{"NOPE", "pgksi report: unknown period 'NOPE'"}}) {
    const Exit refused = Pgksi({"report", "--db", db, "--period", c.period, "--html", html});
    EXPECT_EQ(refused.code, 2) << c.period;
    EXPECT_TRUE(refused.err.starts_with(c.says)) << refused.err;
    EXPECT_EQ(FileSize(html), -1) << "no page is written for " << c.period;
  }
}

}  // namespace
}  // namespace pgksi::payroll::testing
