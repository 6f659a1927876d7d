#include "store/loan_fields.h"

#include <map>
#include <utility>

namespace pgksi::payroll {
namespace {

// Made in the transaction and dropped before it ends (or with its rollback),
// with MSP's own column types.
constexpr const char* kTable = "RUN_LOAN_FIELDS";

}  // namespace

void LoanFields::Add(std::string n_prestamo, std::optional<std::string> f_ult_int,
                     std::int64_t per_i) {
  loans_.push_back({std::move(n_prestamo), std::move(f_ult_int), per_i});
}

void LoanFields::Save(Database& db, ChangeLog& log) {
  if (loans_.empty()) return;
  const std::string table = kTable;
  db.Exec("CREATE TEMP TABLE " + table +
          " AS SELECT N_PRESTAMO, F_ULT_INT, PER_I FROM MSP WHERE 1 = 0");
  {
    Statement insert(db,
                     "INSERT INTO " + table + " (N_PRESTAMO, F_ULT_INT, PER_I) VALUES (?1, ?2, ?3)",
                     Statement::kBatched);
    for (const Loan& loan : loans_) {
      insert.BindText(1, loan.n_prestamo);
      if (loan.f_ult_int) {
        insert.BindText(2, *loan.f_ult_int);
      } else {
        insert.BindNull(2);
      }
      insert.BindInt(3, loan.per_i);
      insert.Step();
      insert.Reset();
    }
  }
  // What the loans held, for the log.
  struct Was {
    std::optional<std::string> f_ult_int;
    std::int64_t per_i = 0;
  };
  std::map<std::string, Was> was;
  {
    Statement read(db, "SELECT M.N_PRESTAMO, M.F_ULT_INT, M.PER_I FROM " + table +
                           " T JOIN MSP M ON M.N_PRESTAMO = T.N_PRESTAMO");
    while (read.Step()) {
      Was& w = was[std::string(read.Text(0))];
      if (!read.IsNull(1)) w.f_ult_int = std::string(read.Text(1));
      w.per_i = read.Int(2);
    }
  }
  // The two in one round trip to a server.
  db.Exec("UPDATE MSP SET F_ULT_INT = T.F_ULT_INT, PER_I = T.PER_I FROM " + table +
          " T WHERE MSP.N_PRESTAMO = T.N_PRESTAMO; DROP TABLE " + table);
  // Logged, so that a loan can be rebuilt as a run before this one read it;
  // a loan that MSP does not hold (none: the run read it there) logs
  // nothing, as its UPDATE changed nothing.
  for (const Loan& loan : loans_) {
    auto it = was.find(loan.n_prestamo);
    if (it == was.end()) continue;
    if (it->second.f_ult_int != loan.f_ult_int) {
      log.Add("MSP", loan.n_prestamo, "", "F_ULT_INT", it->second.f_ult_int, loan.f_ult_int);
    }
    if (it->second.per_i != loan.per_i) {
      log.Add("MSP", loan.n_prestamo, "", "PER_I", std::to_string(it->second.per_i),
              std::to_string(loan.per_i));
    }
  }
  loans_.clear();
}

}  // namespace pgksi::payroll
