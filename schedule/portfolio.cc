/*
 * Sums the coming periods of many loans into one forecast per payroll type and period. MakePlan
 * fixes each type's periods and cuts its loans into chunks; a ChunkProjector projects the loans of
 * a chunk and returns sums, one slot a period. Chunks run one after another on the given
 * connection, or in forked jobs that hand sums and detail lines back through files in a JobFolder.
 * Forecasted then merges the chunks by position, in plan order, so the plan must stay the same
 * from the first chunk to the merge.
 */
#include "schedule/portfolio.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <sstream>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "base/values.h"
#include "call/call_step.h"
#include "exchange/csv.h"
#include "input/loan_reader.h"
#include "schedule/projection.h"
#include "schedule/schedule.h"
#include "store/database.h"
#include "store/meta.h"

namespace pgksi::payroll {
namespace {

// The sums of one period of one chunk.
struct PeriodSums {
  // The four counts are of loans: those whose projection reaches the period, those with at least
  // one row in it, those held back, and those that it pays off. The balance also takes in loans
  // whose projection ended earlier.
  std::int64_t loans = 0, charged = 0, held_back = 0, paid_off = 0;
  double interest = 0, capital = 0, insurance = 0, balance_after = 0;
};

// What one chunk adds to the forecast: a sum per period, and the loans it
// left out.
struct ChunkSums {
  // A loan is counted in just one of these three: projected, already paid off, or skipped.
  std::int64_t loans = 0, already_paid_off = 0, skipped = 0;
  std::vector<PeriodSums> periods;
  std::vector<ForecastSkip> first_skipped;
};

// One chunk of one payroll type: the loans after `after` up to `last`.
struct Chunk {
  std::size_t type = 0;  // index into Plan::types
  // An empty bound is open: no `after` starts at the first loan, no `last` runs to the end.
  std::optional<std::string> after, last;
};

struct TypePlan {
  std::string code;
  std::vector<SchedulePeriod> periods;  // the periods every loan of the type goes through
};

struct Plan {
  std::vector<TypePlan> types;
  std::vector<Chunk> chunks;  // by type, then in the order of N_PRESTAMO
};

// The payroll types to forecast, in code order: the one asked for, or every
// type that has loans.
std::vector<std::string> TypesToForecast(Database& db, const std::optional<std::string>& type) {
  std::vector<std::string> types;
  // A type asked for by name is taken even when it has no loans, and its periods then show zeros;
  // without a name, such types are left out.
  if (type) {
    Statement tnm(db, "SELECT CODIGO FROM TNM WHERE CODIGO = ?1");
    tnm.BindText(1, *type);
    if (!tnm.Step()) throw Error(ErrorKind::kBadInput, "no payroll type " + Quoted(*type) + " in TNM");
    types.emplace_back(tnm.Text(0));
    return types;
  }
  Statement tnm(db,
                "SELECT CODIGO FROM TNM WHERE EXISTS (SELECT 1 FROM MSP WHERE "
                "MSP.TIPO_NOMINA = TNM.CODIGO) ORDER BY CODIGO");
  while (tnm.Step()) types.emplace_back(tnm.Text(0));
  return types;
}

void RefusePeriodProblems(const std::vector<Problem>& problems, const std::string& type) {
  if (problems.empty()) return;
  std::string text = "a run would not calculate the periods of payroll type " + Quoted(type) +
                     ", so no forecast is made";
  // All the problems go into one message, so that they can be corrected together.
  for (const Problem& p : problems) text += "\n  " + p.Message();
  throw Error(ErrorKind::kBadInput, text);
}

// The periods that a projection of `count` periods goes through, as Project
// makes them: the known ones, then each made from the one before.
std::vector<SchedulePeriod> PeriodsAhead(const TypePeriods& periods, int count) {
  std::vector<SchedulePeriod> out;
  SchedulePeriod period = periods.seed;
  for (int n = 0; n < count; ++n) {
    // With two known periods and a count of four, n = 0 and 1 copy the known ones, n = 2 is made
    // from the second and n = 3 from the one just made. With none known, the first is made from
    // the seed.
    period = static_cast<std::size_t>(n) < periods.known.size()
                 ? periods.known[static_cast<std::size_t>(n)]
                 : NextPeriod(period, periods.tnm_dias);
    out.push_back(period);
  }
  return out;
}

Plan MakePlan(Database& db, const ForecastOptions& options) {
  // One read transaction spans the types, their counts and the cut points, since these have to fit
  // together.
  Transaction transaction(db, Transaction::Kind::kRead);
  Plan plan;
  LoanCaseReader reader(db);
  for (const std::string& type : TypesToForecast(db, options.payroll_type)) {
    const TypePeriods periods = ReadTypePeriods(db, reader, type, std::nullopt, "");
    RefusePeriodProblems(periods.problems, type);
    const std::size_t index = plan.types.size();
    plan.types.push_back({type, PeriodsAhead(periods, options.periods)});
    const std::int64_t total = reader.CountLoans(periods.base);
    // The type is already in the plan, so it keeps its lines in the forecast although it has no
    // chunk.
    if (total == 0) continue;
    // Division rounded up: if a chunk held 100 loans, 250 loans would make (250 + 99) / 100 = 3
    // parts.
    const std::int64_t parts = (total + kForecastChunk - 1) / kForecastChunk;
    std::vector<std::optional<std::string>> ends =
        reader.SplitLoans(periods.base, std::nullopt, total, parts);
    // Each chunk starts just after the end of the one before. Ends A and B give three chunks: up
    // to A, after A up to B, and after B with no upper bound, so no loan falls between two chunks
    // or into both.
    std::optional<std::string> after;
    for (const std::optional<std::string>& end : ends) {
      plan.chunks.push_back({index, after, end});
      after = end;
    }
    plan.chunks.push_back({index, after, std::nullopt});
  }
  transaction.Commit();
  return plan;
}

// One CSV record of the detail (exchange/csv.h quoting, CRLF): `texts`, the
// codes, guarded against spreadsheets as every CSV of the engine guards a
// text, then `values` (amounts, a rule's name) as they are.
void WriteRecord(std::ostream& out, std::initializer_list<std::string_view> texts,
                 std::initializer_list<std::string_view> values) {
  CsvWriter writer(out);
  for (std::string_view text : texts) writer.Text(text);
  for (std::string_view value : values) writer.Field(value);
  writer.EndRecord();
}

// Projects the loans of one chunk, adding them to `sums`, and writes their
// detail lines to `detail` when given.
class ChunkProjector {
 public:
  ChunkProjector(Database& db, EntryPoint pgksi, const ForecastOptions& options)
      : db_(db),
        options_(options),
        money_decimals_(MoneyDecimals(db)),
        step_(db, pgksi, [](std::string_view, std::string_view, std::string_view) {
          // The three arguments are ignored: every alert gets the same answer, whichever loan or
          // concept it comes from.
          return standin::AlertPolicy::kStop;
        }) {}

  ChunkSums Project(const Plan& plan, const Chunk& chunk, std::ostream* detail) {
    const TypePlan& type = plan.types[chunk.type];
    LoanCaseReader reader(db_);
    const TypePeriods periods = ReadTypePeriods(db_, reader, type.code, std::nullopt, "");
    reader.SetRange(chunk.after, chunk.last);
    ChunkSums sums;
    // One slot for each planned period, even if the chunk turns out to have no loans; the merge
    // matches slots to periods by index alone.
    sums.periods.resize(type.periods.size());
    ScheduleLimits limits;
    limits.periods = options_.periods;
    std::vector<LoanCase> batch;
    for (;;) {
      reader.NextLoans(periods.base, true, 256, batch);
      if (batch.empty()) break;
      // The loans are moved out here, so the batch holds nothing usable until NextLoans fills it
      // again. An empty batch ends the loop.
      for (LoanCase& loan : batch) AddLoan(type, periods, std::move(loan), limits, sums, detail);
    }
    return sums;
  }

 private:
  void Skip(ChunkSums& sums, const std::string& loan, std::string reason) {
    ++sums.skipped;
    // Every skip is counted, but its text is kept just for the first kMaxListedSkips, so the count
    // can be larger than the list.
    if (sums.first_skipped.size() < kMaxListedSkips) {
      sums.first_skipped.push_back({std::string(TrimTrailingBlanks(loan)), std::move(reason)});
    }
  }

  void AddLoan(const TypePlan& type, const TypePeriods& periods, LoanCase&& loan,
               const ScheduleLimits& limits, ChunkSums& sums, std::ostream* detail) {
    // A loan that was read with problems is never projected; the first problem serves as the
    // reason.
    if (!loan.problems.empty()) {
      Skip(sums, loan.n_prestamo, loan.problems.front().Message());
      return;
    }
    // Both codes are copied now because the loan is moved into InputFor below and cannot be read
    // after that.
    const std::string n_prestamo(TrimTrailingBlanks(loan.n_prestamo));
    const std::string empleado(TrimTrailingBlanks(loan.empleado));
    Schedule schedule;
    try {
      // The namespace is spelled out because a plain Project would find this class's own method.
      schedule = payroll::Project(step_, periods.InputFor(std::move(loan), money_decimals_), limits);
    } catch (const Error& e) {
      // Bad input concerns this one loan, which is skipped. Other kinds of error go on up and end
      // the whole forecast.
      if (e.kind() != ErrorKind::kBadInput) throw;
      Skip(sums, n_prestamo, e.what());
      return;
    }
    // Such a loan adds nothing to the period sums, not even a balance.
    if (schedule.end == ScheduleEnd::kAlreadyPaidOff) {
      ++sums.already_paid_off;
      return;
    }
    ++sums.loans;
    // Carries the last known balance into the slots after the projection's end. If a loan's two
    // periods leave 60 and 20 and the plan has three, the slots get 60, 20 and 20, so a period's
    // balance covers every projected loan.
    double balance = schedule.balance_before;
    for (std::size_t i = 0; i < sums.periods.size(); ++i) {
      PeriodSums& s = sums.periods[i];
      if (i >= schedule.periods.size()) {
        s.balance_after += balance;  // paid off earlier: what it was left at
        continue;
      }
      const ProjectedPeriod& p = schedule.periods[i];
      ++s.loans;
      if (!p.rows.empty()) ++s.charged;
      if (p.held_back) ++s.held_back;
      // The payoff belongs to the last period of the loan's schedule; one that ends for another
      // reason counts in no slot.
      if (schedule.paid_off && i + 1 == schedule.periods.size()) ++s.paid_off;
      s.interest += p.interest;
      s.capital += p.capital;
      s.insurance += p.insurance;
      balance = p.balance_after;
      s.balance_after += balance;
      if (detail) {
        // One line a row, with the period's closing balance repeated on each; a period without
        // rows writes no line.
        for (const CallResult::Row& row : p.rows) {
          WriteRecord(*detail, {p.period.code, type.code, empleado, n_prestamo, row.concept_code},
                      {FormatReal(row.amount), RoleName(row.role), FormatReal(p.balance_after)});
        }
      }
    }
  }

  Database& db_;
  const ForecastOptions& options_;
  int money_decimals_;
  CallStep step_;
};

// Merges just the loan counts and the skips. The period sums are left to the caller, since chunks
// of different types belong to different periods.
void Add(ChunkSums& into, const ChunkSums& chunk) {
  into.loans += chunk.loans;
  into.already_paid_off += chunk.already_paid_off;
  into.skipped += chunk.skipped;
  for (const ForecastSkip& skip : chunk.first_skipped) {
    if (into.first_skipped.size() < kMaxListedSkips) into.first_skipped.push_back(skip);
  }
}

// A chunk's sums as a job hands them to the parent: text that reads back
// exactly (FormatReal), one value a line.
void WriteSums(std::ostream& out, const ChunkSums& sums) {
  out << sums.loans << '\n' << sums.already_paid_off << '\n' << sums.skipped << '\n';
  out << sums.first_skipped.size() << '\n';
  for (const ForecastSkip& skip : sums.first_skipped) {
    // Texts are written as a length, a newline and the bytes, because a reason may itself hold
    // spaces or newlines. Nothing follows the bytes: loan "12" with the reason "abcde" gives 2,
    // newline, 125, newline, abcde, where 12 is the loan and 5 the next length.
    out << skip.n_prestamo.size() << '\n' << skip.n_prestamo << skip.reason.size() << '\n'
        << skip.reason;
  }
  out << sums.periods.size() << '\n';
  for (const PeriodSums& p : sums.periods) {
    out << p.loans << ' ' << p.charged << ' ' << p.held_back << ' ' << p.paid_off << ' '
        << FormatReal(p.interest) << ' ' << FormatReal(p.capital) << ' '
        << FormatReal(p.insurance) << ' ' << FormatReal(p.balance_after) << '\n';
  }
}

std::string ReadSized(std::istream& in) {
  std::size_t size = 0;
  in >> size;
  // Takes the newline after the length; left in place, it would become the first byte of the text.
  in.get();
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  return text;
}

double ReadDouble(std::istream& in) {
  std::string word;
  in >> word;
  double value = 0;
  // A word that is no number marks the stream as failed, as a failed >> does, so that ReadSums
  // finds both by one test.
  if (!ParseReal(word, value)) in.setstate(std::ios::failbit);
  return value;
}

bool ReadSums(std::istream& in, ChunkSums& sums) {
  std::size_t skips = 0, periods = 0;
  in >> sums.loans >> sums.already_paid_off >> sums.skipped >> skips;
  in.get();
  for (std::size_t i = 0; i < skips && in; ++i) {
    ForecastSkip skip;
    skip.n_prestamo = ReadSized(in);
    skip.reason = ReadSized(in);
    sums.first_skipped.push_back(std::move(skip));
  }
  in >> periods;
  sums.periods.resize(periods);
  for (PeriodSums& p : sums.periods) {
    in >> p.loans >> p.charged >> p.held_back >> p.paid_off;
    p.interest = ReadDouble(in);
    p.capital = ReadDouble(in);
    p.insurance = ReadDouble(in);
    p.balance_after = ReadDouble(in);
  }
  // The stream stays failed after its first bad read, so one check at the end covers all the
  // values before it.
  return static_cast<bool>(in);
}

std::string ChunkFile(const std::string& folder, std::size_t chunk, const char* what) {
  // The job that writes and the parent that reads both get their path here, so the index and the
  // suffix have to match on both sides.
  return folder + "/chunk-" + std::to_string(chunk) + "." + what;
}

// Runs the chunks in `jobs` forked processes, chunk i in job i % jobs; each
// writes a chunk's sums (and detail lines) to files of its own in `folder`.
// Returns when every job has ended; throws Error(kFailure) when one failed.
void RunJobs(const std::string& db_path, EntryPoint pgksi, const ForecastOptions& options,
             const Plan& plan, const std::string& folder) {
  std::vector<pid_t> jobs;
  const pid_t parent = getpid();
  // Output still in stdio's buffers would be copied into every child by fork; it is written out
  // first so that it cannot appear twice.
  std::fflush(nullptr);
  for (int job = 0; job < options.jobs; ++job) {
    const pid_t pid = fork();
    if (pid < 0) {
      // The jobs already started are stopped and waited for, so that none still writes when the
      // caller removes the folder.
      for (pid_t started : jobs) kill(started, SIGKILL);
      for (pid_t started : jobs) waitpid(started, nullptr, 0);
      throw Error(ErrorKind::kFailure,
                  std::string("cannot start a job of the forecast: ") + std::strerror(errno));
    }
    if (pid == 0) {
      // A job ends with the forecast that started it, and never returns
      // into the caller's code: it leaves with _exit, so that nothing of the
      // parent (its open connection among it) is closed or flushed twice.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal is not sent if the parent ended between the fork and the prctl call. A
      // changed parent id shows that case, and the job leaves by itself.
      if (getppid() != parent) _exit(3);
      int status = 0;
      try {
        // The job opens a connection of its own by path and does not touch the one inherited from
        // the parent.
        Database db = Database::Open(db_path, {.mode = OpenMode::kRead});
        ChunkProjector projector(db, pgksi, options);
        // With 3 jobs and 8 chunks, job 0 takes chunks 0, 3 and 6, job 1 takes 1, 4 and 7, and job
        // 2 takes 2 and 5. A job beyond the last chunk does nothing and ends with status 0.
        for (std::size_t i = static_cast<std::size_t>(job); i < plan.chunks.size();
             i += static_cast<std::size_t>(options.jobs)) {
          std::ofstream detail;
          if (options.detail) detail.open(ChunkFile(folder, i, "csv"), std::ios::binary);
          Transaction transaction(db, Transaction::Kind::kRead);
          const ChunkSums sums =
              projector.Project(plan, plan.chunks[i], options.detail ? &detail : nullptr);
          transaction.Commit();
          std::ofstream out(ChunkFile(folder, i, "sums"), std::ios::binary);
          WriteSums(out, sums);
          // Closed before the test, because buffered bytes may reach the disk only now, and a full
          // disk shows only then. Without detail, closing the unopened stream fails, which is why
          // its state counts just when detail is asked for.
          out.close();
          detail.close();
          if (!out || (options.detail && !detail)) {
            std::fprintf(stderr, "forecast job: cannot write the files of chunk %zu in %s\n", i,
                         folder.c_str());
            status = 1;
            break;
          }
        }
      } catch (const std::exception& e) {
        // The parent sees only an exit status, so the message has to be printed here.
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
      }
      std::fflush(stderr);
      _exit(status);
    }
    jobs.push_back(pid);
  }
  bool failed = false;
  // Every job is waited for before the failure is thrown, so the folder is not removed while one
  // still writes to it.
  for (pid_t pid : jobs) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A job ended by a signal has no exit status and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  if (failed) {
    throw Error(ErrorKind::kFailure,
                "a job of the forecast failed (its message is above); nothing was printed");
  }
}

// A folder of its own for the jobs' files, removed with its files when it
// goes away.
class JobFolder {
 public:
  JobFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgksi-forecast-XXXXXX";
    // mkdtemp replaces the six X's inside the string itself, so afterwards `pattern` is the path
    // of the new folder.
    if (!mkdtemp(pattern.data())) {
      throw Error(ErrorKind::kFailure, "cannot make a folder for the forecast's jobs in " +
                                           pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~JobFolder() {
    if (DIR* dir = opendir(path_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only plain files are expected here: a subfolder would stay, make rmdir fail and lead to
        // the warning.
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    if (rmdir(path_.c_str()) != 0) {
      // A warning and not an exception, since the destructor also runs while an error from RunJobs
      // is on its way up.
      std::fprintf(stderr, "pgksi: warning: cannot remove the folder %s\n", path_.c_str());
    }
  }
  // A copy would remove the same folder a second time, or while the other still uses it.
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

namespace {

// The forecast over `db`; the chunks in jobs forked on `db_path` when
// options.jobs is above 1 (never with an empty `db_path`).
Forecast Forecasted(Database& db, const std::string& db_path, EntryPoint pgksi,
                    const ForecastOptions& options) {
  if (options.periods < 1) {
    throw Error(ErrorKind::kBadInput, "a forecast needs at least one period");
  }
  const Plan plan = MakePlan(db, options);
  // Written once and after the plan is made: a refused plan leaves the detail stream untouched,
  // and the jobs' files carry no header.
  if (options.detail) {
    WriteRecord(*options.detail, {}, {"period", "payroll_type", "employee", "loan", "concept",
                                      "amount", "rule", "balance_after"});
  }

  // Each chunk's sums, in chunk order.
  std::vector<ChunkSums> chunks(plan.chunks.size());
  // A single chunk gains nothing from a fork, so it runs here even when more jobs are allowed.
  if (options.jobs <= 1 || plan.chunks.size() <= 1) {
    ChunkProjector projector(db, pgksi, options);
    Transaction transaction(db, Transaction::Kind::kRead);
    for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
      chunks[i] = projector.Project(plan, plan.chunks[i], options.detail);
    }
    transaction.Commit();
  } else {
    // Lives until the end of this branch, past the reading below, and goes away on an exception as
    // well.
    JobFolder folder;
    RunJobs(db_path, pgksi, options, plan, folder.path());
    // The files are read in chunk order, whichever job ended first, so the detail lines keep the
    // order of a run in one process.
    for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
      std::ifstream in(ChunkFile(folder.path(), i, "sums"), std::ios::binary);
      if (!in || !ReadSums(in, chunks[i])) {
        throw Error(ErrorKind::kFailure, "the sums of chunk " + std::to_string(i) +
                                             " of the forecast cannot be read back from " +
                                             folder.path());
      }
      if (options.detail) {
        std::ifstream detail(ChunkFile(folder.path(), i, "csv"), std::ios::binary);
        *options.detail << detail.rdbuf();
      }
    }
  }

  Forecast forecast;
  forecast.money = ReadMoneyFormat(db);
  for (const TypePlan& type : plan.types) {
    for (const SchedulePeriod& period : type.periods) {
      // Every type and period gets its line before any sum is added, so those without loans stay
      // at zero.
      ForecastPeriod& p = forecast.periods.emplace_back();
      p.payroll_type = type.code;
      p.period = period;
    }
  }
  ChunkSums total;
  std::vector<std::size_t> first_of_type;
  for (std::size_t t = 0, at = 0; t < plan.types.size(); ++t) {
    first_of_type.push_back(at);
    at += plan.types[t].periods.size();
  }
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    const ChunkSums& c = chunks[i];
    // Chunks are added in plan order with or without jobs; adding doubles in another order could
    // change their last digits.
    Add(total, c);
    const std::size_t base = first_of_type[plan.chunks[i].type];
    for (std::size_t k = 0; k < c.periods.size(); ++k) {
      ForecastPeriod& p = forecast.periods[base + k];
      const PeriodSums& s = c.periods[k];
      p.loans += s.loans;
      p.charged += s.charged;
      p.held_back += s.held_back;
      p.paid_off += s.paid_off;
      p.interest += s.interest;
      p.capital += s.capital;
      p.insurance += s.insurance;
      p.balance_after += s.balance_after;
    }
  }
  forecast.loans = total.loans;
  forecast.already_paid_off = total.already_paid_off;
  forecast.skipped = total.skipped;
  forecast.first_skipped = std::move(total.first_skipped);
  return forecast;
}

}  // namespace

Forecast ForecastPortfolio(const std::string& db_path, EntryPoint pgksi,
                           const ForecastOptions& options) {
  Database db = Database::Open(db_path, {.mode = OpenMode::kRead});
  return Forecasted(db, db_path, pgksi, options);
}

Forecast ForecastPortfolio(Database& db, EntryPoint pgksi, const ForecastOptions& options) {
  if (options.jobs > 1) {
    throw Error(ErrorKind::kBadInput,
                "a forecast over an open connection runs in one job, not " +
                    std::to_string(options.jobs) + ": its jobs would be forked from a program "
                    "whose other threads may hold locks");
  }
  // The empty path is never opened: with at most one job, Forecasted stays on `db`.
  return Forecasted(db, "", pgksi, options);
}

}  // namespace pgksi::payroll
