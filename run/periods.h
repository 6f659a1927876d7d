// run/periods.h: `pgksi periods`, the periods of a payroll and where each
// stands.
//
// For each period of CPR (by payroll type, then start date): its dates, its
// state (open or posted), the latest run stored for it (the one that `post`
// and `export results` take) and the post in effect. Read in one read
// transaction, so the list is the database as last committed, also while a
// run writes.
#ifndef PGKSI_RUN_PERIODS_H_
#define PGKSI_RUN_PERIODS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/run_shards.h"

namespace pgksi::payroll {

class Database;

struct PeriodStatus {
  std::string code;          // CPR.CODIGO
  std::string payroll_type;  // CPR.TIPO_NOMINA
  std::string f_ini;         // as stored
  std::string f_fin;
  std::string state;         // CPR.ESTADO: open or posted

  // The latest run of the period (the highest RUN.ID), when it was run.
  struct Run {
    std::int64_t id = 0;
    std::string finished;  // RUN.FINISHED (RUN.STARTED when it has none)
    std::int64_t loans = 0;
    std::int64_t rows = 0;
    std::int64_t held = 0;  // held back (RUN.HELD; HELD_BACK lists them)
    std::int64_t rejected = 0;
    std::int64_t warnings = 0;
    // Its shards (store/run_shards.h): the counts above are those of the
    // shards stored; the run is complete when none is missing.
    ShardState shards;
  };
  std::optional<Run> run;

  // The post in effect (the POST row), when the period is posted.
  struct Post {
    std::string posted;  // POST.POSTED
    std::int64_t run = 0;
  };
  std::optional<Post> post;
};

// The periods of `db`, all or those of the payroll type `payroll_type`,
// ordered by payroll type, then start date, then code. Throws Error:
// kBadInput for a payroll type that is not in TNM; other kinds when the
// database fails.
std::vector<PeriodStatus> ListPeriods(Database& db,
                                      const std::optional<std::string>& payroll_type);

// The list as an aligned table with a header line, one period a line; what
// a period does not have (a run, a post) shows as "-". SHARDS is the run's
// shards stored of all ("3/3"), with those missing when there are any
// ("1/3 missing 2,3").
std::string FormatPeriods(const std::vector<PeriodStatus>& periods);

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_PERIODS_H_
