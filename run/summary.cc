/*
 * Renders a filled RunSummary as terminal text or as one JSON object, reading nothing but the
 * struct. FormatRunSummary builds its text from top to bottom: the heading, the counts through
 * Line, the totals by concept, then the named loans through AppendLoans. RunSummaryJson gives the
 * same counts under fixed keys and also lists the held-back loans, which the text only counts.
 * Both derive the missing shards from shards_committed, so the caller must fill that in before
 * formatting a stored shard.
 */
#include "run/summary.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/json_line.h"
#include "base/values.h"
#include "run/shard_run.h"

namespace pgksi::payroll {
namespace {

std::string Line(const char* label, std::int64_t n, const char* note = nullptr) {
  char buf[160];
  // The label is padded to 15 columns and the number set right in 10, so the counts line up.
  // Without a note the line ends at the number, with no trailing blanks.
  std::snprintf(buf, sizeof buf, "  %-15s %10lld%s%s\n", label, static_cast<long long>(n),
                note ? "  " : "", note ? note : "");
  return buf;
}

void AppendLoans(std::string& out, const char* heading, std::int64_t count,
                 const std::vector<RunSummary::LoanNote>& loans, const std::string& where) {
  // `count` covers all the cases while `loans` may hold only the first few, so the heading tells
  // when the list is cut, as in "(the first 20 of 57; all are in REJECTED)". A count of 0 leaves
  // the heading out as well.
  if (count == 0) return;
  out += std::string("  ") + heading;
  if (count > static_cast<std::int64_t>(loans.size())) {
    out += " (the first " + std::to_string(loans.size()) + " of " + std::to_string(count) + where +
           ")";
  }
  out += ":\n";
  for (const RunSummary::LoanNote& loan : loans) {
    out += "    " + loan.n_prestamo + ": " + loan.note + "\n";
  }
}

nlohmann::json Loans(const std::vector<RunSummary::LoanNote>& notes) {
  nlohmann::json list = nlohmann::json::array();
  for (const RunSummary::LoanNote& n : notes) {
    list.push_back({{"n_prestamo", n.n_prestamo}, {"note", n.note}});
  }
  return list;
}

nlohmann::json HeldBackLoans(const std::vector<RunSummary::LoanNote>& notes) {
  nlohmann::json list = nlohmann::json::array();
  for (const RunSummary::LoanNote& n : notes) {
    list.push_back({{"n_prestamo", n.n_prestamo}, {"empleado", n.empleado}, {"note", n.note}});
  }
  return list;
}

nlohmann::json IntList(const std::vector<int>& list) {
  // Starting from array() makes an empty list come out as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (int n : list) out.push_back(n);
  return out;
}

}  // namespace

std::string FormatRunSummary(const RunSummary& s) {
  std::string out = "pgksi run: period " + s.period + " (payroll type " + s.payroll_type + ", " +
                    s.f_ini + " to " + s.f_fin + "), interest method " +
                    (s.interest_method == 'N' ? "N (normal)" : "D (day count)") + ": ";
  // Empty for a run of the whole period, which drops the shard from the next line; otherwise that
  // line reads, for example, "stored as shard 2 of 4 of run 17".
  const std::string shard =
      s.shard > 0 ? "shard " + std::to_string(s.shard) + " of " + std::to_string(s.shards) : "";
  if (s.dry_run) {
    out += (shard.empty() ? "" : shard + ": ") + std::string("dry run, nothing stored\n");
  } else {
    out += "stored as " + (shard.empty() ? "" : shard + " of ") + "run " +
           std::to_string(s.run_id) + "\n";
  }
  if (s.shard > 0 && !s.dry_run) {
    // Worked out from the summary alone: with 4 shards and 1 and 3 committed, 2 and 4 are missing.
    // A dry run skips this, as it stores no shard.
    const std::vector<int> missing = ShardState{s.shards, s.shards_committed}.Missing();
    const std::string note =
        missing.empty() ? std::string("the run is complete")
                        : "missing " + ShardList(missing) +
                              ": the run is complete, and can be posted, once they are stored";
    // The joined text is a temporary that lives until the whole statement ends, and Line copies it
    // into its result before then.
    out += Line("shards stored", static_cast<std::int64_t>(s.shards_committed.size()),
                ("of " + std::to_string(s.shards) + "; " + note).c_str());
  }
  out += Line("loans seen", s.loans_seen);
  out += Line("calculated", s.calculated);
  out += Line("held back", s.held_back, "installment not yet due (payment-due control)");
  // The note points to the list at the end, which appears only when the count is above 0.
  out += Line("rejected", s.rejected, s.rejected > 0 ? "bad input, left out (below)" : nullptr);
  // A dry run writes no WARNING rows, so its note does not send the reader to that table.
  if (s.warnings > 0) {
    out += Line("warnings", s.warnings,
                s.dry_run ? "implausible input, run all the same (told above)"
                          : "implausible input, run all the same (told above; in WARNING)");
  }
  out += Line("rows", s.rows);
  // The map yields the concepts in ascending order of code, so the order of the lines does not
  // depend on the order of the rows.
  for (const auto& [code, total] : s.concepts) {
    char buf[160];
    // An indent of 4 and a width of 13 put the number in the same column as Line does with 2 and
    // 15. The total is the sum of rounded amounts: two rows of 0.125 at two decimals show 0.26,
    // not 0.25.
    std::snprintf(buf, sizeof buf, "    %-13s %10lld  total %s\n", code.c_str(),
                  static_cast<long long>(total.rows),
                  s.money.WithCurrency(total.shown_total).c_str());
    out += buf;
  }
  out += Line("trace lines", s.trace_lines);
  out += Line("loans updated", s.loans_updated, "MSP F_ULT_INT or PER_I filled by the plug-in");
  if (s.ledger_alerts > 0) {
    out += Line("ledger alerts", s.ledger_alerts, "failed ledger queries, run went on (below)");
  }
  char elapsed[64];
  // Formatted apart from Line, which takes whole numbers only, but with the same widths.
  std::snprintf(elapsed, sizeof elapsed, "  %-15s %10.3f s\n", "elapsed", s.elapsed_seconds);
  out += elapsed;
  // Only a stored run has REJECTED rows, so a dry run must not name the table as the place of the
  // full list.
  AppendLoans(out, "rejected loans", s.rejected, s.rejected_loans,
              s.dry_run ? "" : "; all are in REJECTED");
  AppendLoans(out, "loans past a ledger alert", s.ledger_alerts, s.alert_loans, "");
  return out;
}

std::string RunSummaryJson(const RunSummary& s) {
  // Made an object at once, so that a run without rows gives {} and not null.
  nlohmann::json concepts = nlohmann::json::object();
  for (const auto& [code, total] : s.concepts) {
    concepts[code] = {
        {"rows", total.rows}, {"total", total.total}, {"shown_total", total.shown_total}};
  }
  // Stays null for a run of the whole period. A dry run of a shard has only index and count, so a
  // reader must not expect committed, missing or run_complete there.
  nlohmann::json shard = nullptr;
  if (s.shard > 0) {
    shard = {{"index", s.shard}, {"count", s.shards}};
    if (!s.dry_run) {
      const std::vector<int> missing = ShardState{s.shards, s.shards_committed}.Missing();
      shard["committed"] = IntList(s.shards_committed);
      shard["missing"] = IntList(missing);
      shard["run_complete"] = missing.empty();
    }
  }
  // The interest method goes through a string because the library would write a bare char as a
  // number. A currency that is not set and the run ID of a dry run become null, so that neither an
  // empty text nor 0 is taken for a real value.
  return JsonLine({{"period", s.period},
                   {"payroll_type", s.payroll_type},
                   {"f_ini", s.f_ini},
                   {"f_fin", s.f_fin},
                   {"interest_method", std::string(1, s.interest_method)},
                   {"currency", s.money.currency.empty() ? nlohmann::json(nullptr)
                                                         : nlohmann::json(s.money.currency)},
                   {"money_decimals", s.money.decimals},
                   {"dry_run", s.dry_run},
                   {"run_id", s.dry_run ? nlohmann::json(nullptr) : nlohmann::json(s.run_id)},
                   {"shard", shard},
                   {"loans_seen", s.loans_seen},
                   {"calculated", s.calculated},
                   {"held_back", s.held_back},
                   {"held_back_loans", HeldBackLoans(s.held_back_loans)},
                   {"rejected", s.rejected},
                   {"warnings", s.warnings},
                   {"rows", s.rows},
                   {"trace_lines", s.trace_lines},
                   {"loans_updated", s.loans_updated},
                   {"ledger_alerts", s.ledger_alerts},
                   {"concepts", concepts},
                   {"rejected_loans", Loans(s.rejected_loans)},
                   {"alert_loans", Loans(s.alert_loans)},
                   {"elapsed_seconds", s.elapsed_seconds}});
}

}  // namespace pgksi::payroll
