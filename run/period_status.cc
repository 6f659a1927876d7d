/*
 * Reads the periods of CPR with their latest run and post from the database, and renders the
 * resulting list as a text table or as JSON. ListPeriods does all the database work and returns
 * plain values, so the rendering functions need no connection and can run after its transaction
 * has ended. The shards of a run are filled in by a second pass over the list. A period without a
 * run or post carries an empty optional, which the table shows as a dash and the JSON as null.
 */
#include "run/period_status.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_line.h"
#include "base/text.h"
#include "base/utf8.h"
#include "input/validate.h"
#include "store/database.h"
#include "store/latest_run.h"
#include "store/period_order.h"
#include "store/schema.h"

namespace pgksi::payroll {

std::vector<PeriodStatus> ListPeriods(Database& db,
                                      const std::optional<std::string>& payroll_type) {
  // Held over the payroll type check, the list and the shard reads, so that a run's counts and its
  // shards come from the same committed state.
  Transaction transaction(db, Transaction::Kind::kRead);
  if (payroll_type) {
    Statement known(db, "SELECT 1 FROM TNM WHERE CODIGO = ?1");
    known.BindText(1, *payroll_type);
    if (!known.Step()) {
      throw Error(ErrorKind::kBadInput,
                  db.path() + ": no payroll type " + Quoted(*payroll_type) + " in TNM");
    }
  }
  // A version-1 file has neither RUN.WARNINGS nor POST: it is read without
  // them (its posted periods show no post).
  const bool v2 = db.schema_version() >= 2;
  // Both versions select the same 14 columns: for version 1 the constants 0, NULL, NULL stand in
  // columns 10 to 12, so R.HELD is column 13 either way and the loop below needs no branch. The
  // left joins keep a period that has no run or post.
  const std::string sql =
      std::string(
          "SELECT C.CODIGO, C.TIPO_NOMINA, C.F_INI, C.F_FIN, C.ESTADO, "
          "R.ID, coalesce(R.FINISHED, R.STARTED), R.LOANS, R.ROWS, R.REJECTED, ") +
      (v2 ? "R.WARNINGS, P.POSTED, P.RUN, " : "0, NULL, NULL, ") + "R.HELD " +
      "FROM CPR C "
      "LEFT JOIN RUN R ON R.ID = (" + LatestRunSql("C.CODIGO") + ") " +
      (v2 ? "LEFT JOIN POST P ON P.PERIODO = C.CODIGO " : "") +
      "WHERE ?1 IS NULL OR C.TIPO_NOMINA = ?1 "
      "ORDER BY C.TIPO_NOMINA, " + PeriodOrderSql("C");
  Statement query(db, sql);
  // Without a payroll type ?1 stays unbound; the query counts on it reading as NULL, which lets
  // every period through.
  if (payroll_type) query.BindText(1, *payroll_type);
  std::vector<PeriodStatus> periods;
  while (query.Step()) {
    PeriodStatus p;
    p.code = std::string(query.Text(0));
    p.payroll_type = std::string(query.Text(1));
    p.f_ini = std::string(query.Text(2));
    p.f_fin = std::string(query.Text(3));
    // Shown as the engine reads it: 'posted ' is posted.
    p.state = IsPostedState(query.Text(4)) ? kPostedState
                                           : std::string(TrimTrailingBlanks(query.Text(4)));
    // A NULL R.ID means that the join found no run: the period's run stays empty and its count
    // columns are not read.
    if (!query.IsNull(5)) {
      p.run = PeriodStatus::Run{.id = query.Int(5),
                                .finished = std::string(query.Text(6)),
                                .loans = query.Int(7),
                                .rows = query.Int(8),
                                .held = query.Int(13),
                                .rejected = query.Int(9),
                                .warnings = query.Int(10),
                                .shards = ShardState{}};
    }
    // POSTED is NULL for a period without a post, and for every period of a version-1 file.
    if (!query.IsNull(11)) p.post = PeriodStatus::Post{std::string(query.Text(11)), query.Int(12)};
    periods.push_back(std::move(p));
  }
  // Done once the query has been stepped to its end, but before the commit, so the shards still
  // belong to the snapshot of the list.
  for (PeriodStatus& p : periods) {
    if (p.run) p.run->shards = ReadShards(db, p.run->id);
  }
  transaction.Commit();
  return periods;
}

// Builds every cell as text first, headings included, because a column's width is known only when
// all its cells are. An empty list gives the header line alone.
std::string FormatPeriods(const std::vector<PeriodStatus>& periods) {
  constexpr std::size_t kColumns = 15;
  using Line = std::array<std::string, kColumns>;
  // Counts are right-aligned, texts left-aligned.
  constexpr std::array<bool, kColumns> kRight = {false, false, false, false, false,
                                                 true,  false, true,  true,  true,
                                                 true,  true,  false, true,  false};
  std::vector<Line> lines;
  lines.push_back({"PERIOD", "TYPE", "FROM", "TO", "STATE", "RUN", "RUN AT", "LOANS", "ROWS",
                   "HELD", "REJECTED", "WARNINGS", "POSTED AT", "POSTED RUN", "SHARDS"});
  const std::string none = "-";
  for (const PeriodStatus& p : periods) {
    Line line;
    line[0] = p.code;
    line[1] = p.payroll_type;
    line[2] = p.f_ini;
    line[3] = p.f_fin;
    line[4] = p.state;
    // Columns 5 to 11 all come from the run, so a period without one keeps a dash in each.
    for (std::size_t i = 5; i <= 11; ++i) line[i] = none;
    if (p.run) {
      line[5] = std::to_string(p.run->id);
      line[6] = p.run->finished;
      line[7] = std::to_string(p.run->loans);
      line[8] = std::to_string(p.run->rows);
      line[9] = std::to_string(p.run->held);
      line[10] = std::to_string(p.run->rejected);
      line[11] = std::to_string(p.run->warnings);
    }
    line[12] = p.post ? p.post->posted : none;
    line[13] = p.post ? std::to_string(p.post->run) : none;
    line[14] = none;
    if (p.run) {
      const ShardState& shards = p.run->shards;
      line[14] = std::to_string(shards.committed.size()) + "/" + std::to_string(shards.shards);
      const std::vector<int> missing = shards.Missing();
      if (!missing.empty()) {
        std::string list;
        for (int shard : missing) list += (list.empty() ? "" : ",") + std::to_string(shard);
        line[14] += " missing " + list;
      }
    }
    lines.push_back(std::move(line));
  }
  // Widths in characters: codes may hold UTF-8.
  auto width = [](const std::string& s) { return Utf8Width(s); };
  std::array<std::size_t, kColumns> widths{};
  for (const Line& line : lines) {
    for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], width(line[i]));
  }
  std::string out;
  for (const Line& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < kColumns; ++i) {
      // The subtraction cannot wrap below zero, as widths[i] is the maximum over these same lines.
      // Under the heading WARNINGS, 8 wide, a count of 12 gets six blanks before it.
      const std::string pad(widths[i] - width(line[i]), ' ');
      if (i > 0) text += "  ";
      text += kRight[i] ? pad + line[i] : line[i] + pad;
    }
    // The last column is left-aligned, so its padding would end most shorter lines in blanks; the
    // text is cut to its trimmed length.
    text.resize(TrimTrailingBlanks(text).size());
    out += text + "\n";
  }
  return out;
}

namespace {

// Starts from an explicit array, so that an empty list comes out as [] and not as null.
nlohmann::json IntList(const std::vector<int>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (int n : list) out.push_back(n);
  return out;
}

// Both keys, run and post, are present in every object: each starts as null and is replaced only
// when the period has one.
nlohmann::json PeriodObject(const PeriodStatus& p) {
  nlohmann::json run = nullptr;
  if (p.run) {
    run = {{"id", p.run->id},
           {"finished", p.run->finished},
           {"loans", p.run->loans},
           {"rows", p.run->rows},
           {"held_back", p.run->held},
           {"rejected", p.run->rejected},
           {"warnings", p.run->warnings},
           {"shards", p.run->shards.shards},
           {"shards_committed", IntList(p.run->shards.committed)},
           {"shards_missing", IntList(p.run->shards.Missing())},
           {"complete", p.run->shards.complete()}};
  }
  nlohmann::json post = nullptr;
  if (p.post) post = {{"posted", p.post->posted}, {"run", p.post->run}};
  return {{"code", p.code},   {"payroll_type", p.payroll_type},
          {"f_ini", p.f_ini}, {"f_fin", p.f_fin},
          {"state", p.state}, {"run", run},
          {"post", post}};
}

}  // namespace

// The list starts as an array, so no periods at all still give an empty array under the key.
std::string PeriodsJson(const std::vector<PeriodStatus>& periods) {
  nlohmann::json list = nlohmann::json::array();
  for (const PeriodStatus& p : periods) list.push_back(PeriodObject(p));
  return JsonLine({{"periods", list}});
}

std::string PeriodJson(const PeriodStatus& period) { return JsonLine(PeriodObject(period)); }

}  // namespace pgksi::payroll
