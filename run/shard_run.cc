/*
 * Parses and prints shard numbers, and maps between shards and loans in both directions.
 * LoansOfShard turns a shard into a range of loans by cutting the loan count and looking up the
 * loans at the cuts; UnstoredShardOfLoan turns a loan into its position and finds the shard whose
 * cut lies past it. Both use the same integer division, so a change to one must be made in the
 * other, or a loan would be reported under the wrong shard.
 */
#include "run/shard_run.h"

#include <algorithm>
#include <charconv>

#include "input/validate.h"
#include "store/database.h"
#include "store/latest_run.h"

namespace pgksi::payroll {
namespace {

// A whole number of digits only, or none.
std::optional<std::int64_t> Number(std::string_view text) {
  // Eighteen digits always fit in 64 bits, so the conversion cannot overflow. An empty half, as in
  // "/4", ends here too.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that is no digit, so the end check refuses "2x"; it
  // accepts a minus sign, so "-0" would otherwise be read as 0.
  if (error != std::errc() || end != text.data() + text.size() || text[0] == '-' ||
      text[0] == '+') {
    return std::nullopt;
  }
  return n;
}

}  // namespace

std::optional<ShardSpec> ParseShard(std::string_view text, std::string& error) {
  const std::string quoted = "'" + std::string(text) + "'";
  const std::size_t slash = text.find('/');
  const std::optional<std::int64_t> index =
      slash == std::string_view::npos ? std::nullopt : Number(text.substr(0, slash));
  const std::optional<std::int64_t> count =
      slash == std::string_view::npos ? std::nullopt : Number(text.substr(slash + 1));
  if (!index || !count) {
    error = quoted + " is not a shard I/N (two whole numbers, as in 2/4: the second of 4 "
                     "shards)";
    return std::nullopt;
  }
  if (*count < 1 || *count > kMaxShards) {
    error = quoted + ": the number of shards must be from 1 to " + std::to_string(kMaxShards);
    return std::nullopt;
  }
  // The count is checked first, so it is a valid upper bound here.
  if (*index < 1 || *index > *count) {
    error = quoted + ": the shard must be from 1 to " + std::to_string(*count);
    return std::nullopt;
  }
  return ShardSpec{static_cast<int>(*index), static_cast<int>(*count)};
}

std::string ShardName(const ShardSpec& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

LoanRange LoansOfShard(LoanCaseReader& reader, const PeriodCase& period, const ShardSpec& shard) {
  const std::int64_t total = reader.CountLoans(period);
  // Multiplying before dividing spreads the remainder: 10 loans in 3 shards start at 0, 3 and 6,
  // giving 3, 3 and 4 loans. One shard's end is the next one's start, so no loan is missed or
  // taken twice.
  const std::int64_t start = total * (shard.index - 1) / shard.count;
  const std::int64_t end = total * shard.index / shard.count;
  LoanRange loans;
  loans.count = end - start;
  if (loans.count == 0) return loans;
  // Shard 2 of that example holds positions 3 to 5, so it begins after the loan at position 2. A
  // start of 0 leaves no lower bound.
  if (start > 0) loans.after = reader.LoanAfter(period, std::nullopt, start - 1);
  // The last shard runs to the end of the loans.
  if (end < total) loans.last = reader.LoanAfter(period, std::nullopt, end - 1);
  return loans;
}

std::optional<ShardSpec> UnstoredShardOfLoan(Database& db, std::string_view period,
                                             std::optional<std::int64_t> run,
                                             std::string_view n_prestamo) {
  if (!run) run = LatestRun(db, period);
  if (!run) return std::nullopt;
  const ShardState state = ReadShards(db, *run);
  const std::vector<int> missing = state.Missing();
  if (missing.empty()) return std::nullopt;
  // The loan's place among the loans of the period's payroll type, in the
  // order of a run, as LoansOfShard cuts them.
  Statement place(db,
                  "SELECT count(*), sum(CASE WHEN M.N_PRESTAMO < ?2 THEN 1 ELSE 0 END) "
                  "FROM MSP M JOIN CPR C ON C.TIPO_NOMINA = M.TIPO_NOMINA WHERE C.CODIGO = ?1");
  place.BindText(1, period).BindText(2, n_prestamo);
  // Over no rows count gives 0 but sum gives NULL, so an unknown period or one without loans ends
  // here.
  if (!place.Step() || place.IsNull(1)) return std::nullopt;
  const std::int64_t total = place.Int(0);
  const std::int64_t position = place.Int(1);
  for (int shard = 1; shard <= state.shards; ++shard) {
    // The first cut past the position names the shard: with 10 loans in 3 shards, position 6 fails
    // 6 < 3 and 6 < 6 and passes 6 < 10, so shard 3.
    if (position < total * shard / state.shards) {
      if (std::find(missing.begin(), missing.end(), shard) == missing.end()) return std::nullopt;
      return ShardSpec{shard, state.shards};
    }
  }
  // Reached when the position equals the total, for a loan number that sorts after all the loans.
  return std::nullopt;
}

std::string UnstoredShardNote(std::string_view n_prestamo, const ShardSpec& shard) {
  return "loan " + Quoted(n_prestamo) + " is in shard " + ShardName(shard) +
         " of the period's run, which is not stored yet: the run has no rows of it so far";
}

}  // namespace pgksi::payroll
