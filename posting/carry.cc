#include "posting/carry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "base/values.h"
#include "payroll/validate.h"
#include "posting/rules.h"
#include "store/database.h"

namespace pgksi::payroll {
namespace {

// A text as the tables compare it in keys: without its trailing blanks.
std::string KeyOf(std::string_view text) { return std::string(TrimTrailingBlanks(text)); }

void Note(std::int64_t& count, std::vector<PostSummary::LoanNote>& list, const std::string& loan,
          std::string note) {
  ++count;
  if (list.size() < PostSummary::kListedLoans) list.push_back({loan, std::move(note)});
}

std::optional<std::string> Nullable(const Statement& s, int column) {
  if (s.IsNull(column)) return std::nullopt;
  return std::string(s.Text(column));
}

// The loans of a page, for the statements that read their state: the range
// of loan numbers between the least and the greatest that the page's rows
// name (?1 the run, ?2 and ?3 the SEQ of its first and last row; a
// reopen's log rows ?1 to ?2), compared as the tables compare them. A run
// stores its loans in the order of their numbers, so the range holds the
// page's loans and few others (those of other payroll types), and both
// backends read it as a range of the table's key, without a search a loan
// nor a read of the whole table. Rows of loans not of the page are passed
// over.
constexpr const char* kLoansOfRows =
    "BETWEEN (SELECT min(N_PRESTAMO) FROM RESULT WHERE RUN = ?1 AND SEQ BETWEEN ?2 AND ?3) "
    "AND (SELECT max(N_PRESTAMO) FROM RESULT WHERE RUN = ?1 AND SEQ BETWEEN ?2 AND ?3)";
constexpr const char* kLoansOfLog =
    "BETWEEN (SELECT min(N_PRESTAMO) FROM CHANGE_LOG WHERE SEQ BETWEEN ?1 AND ?2) "
    "AND (SELECT max(N_PRESTAMO) FROM CHANGE_LOG WHERE SEQ BETWEEN ?1 AND ?2)";

// The statements of a post, prepared once.
class Carrier {
 public:
  Carrier(Database& db, PostSummary& summary, ChangeLog& log, std::int64_t& log_first,
          std::int64_t& log_last, std::int64_t rows_a_page)
      : rows_a_page_(rows_a_page),
        summary_(summary),
        log_(log),
        log_first_(log_first),
        log_last_(log_last),
        page_(db,
              "SELECT SEQ, N_PRESTAMO, CONCEPTO, VALOR, ROL FROM RESULT WHERE RUN = ?1 "
              "AND SEQ > ?2 ORDER BY SEQ LIMIT ?3"),
        msp_(db, "SELECT N_PRESTAMO, F_ULT_DSCTO, F_ULT_INT FROM MSP WHERE N_PRESTAMO " +
                     std::string(kLoansOfRows)),
        sld_(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO " +
                     std::string(kLoansOfRows) + " ORDER BY N_PRESTAMO, CONCEPTO"),
        lower_(db, "UPDATE SLD SET SALDO = ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2",
               Statement::kBatched),
        dates_(db, "UPDATE MSP SET F_ULT_DSCTO = ?2, F_ULT_INT = ?3 WHERE N_PRESTAMO = ?1",
               Statement::kBatched) {}

  void Run() {
    log_first_ = log_last_ = 0;
    std::vector<Row> pending;  // rows read, from the first of a loan not carried yet
    std::int64_t after = 0;
    for (bool more = true; more;) {
      ThrowIfInterrupted();
      page_.BindInt(1, summary_.run_id).BindInt(2, after).BindInt(3, rows_a_page_);
      std::int64_t read = 0;
      while (page_.Step()) {
        Row& row = pending.emplace_back();
        row.seq = after = page_.Int(0);
        row.loan.assign(page_.Text(1));
        row.posting.concept_code.assign(page_.Text(2));
        row.posting.amount = page_.Real(3);
        const std::string_view role = page_.Text(4);
        row.posting.role = role == RoleName(Role::kInterest)    ? Role::kInterest
                           : role == RoleName(Role::kCapital)   ? Role::kCapital
                           : role == RoleName(Role::kInsurance) ? Role::kInsurance
                                                                : Role::kUnknown;
        if (row.posting.role == Role::kCapital) summary_.capital_total += row.posting.amount;
        ++read;
      }
      page_.Reset();
      more = read == rows_a_page_;
      // The last loan of a full page may go on in the next.
      std::size_t complete = pending.size();
      if (more) {
        while (complete > 0 && pending[complete - 1].loan == pending.back().loan) --complete;
        if (complete == 0) continue;  // one loan's rows fill the page: read on
      }
      Carry(pending, complete);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(complete));
    }
  }

 private:
  struct Row {
    std::int64_t seq = 0;
    std::string loan;  // RESULT.N_PRESTAMO, as stored
    PostingRow posting;
  };
  // A loan of the page: its state as read, and as its calls so far left it.
  struct Loan {
    LoanState read;
    LoanState now;
    std::string text;  // the loan as its latest call names it
  };

  // Runs `s`, the state of the loans of the rows with SEQ `first` to
  // `last`, calling `row` at each of its rows.
  void ReadLoans(Statement& s, std::int64_t first, std::int64_t last,
                 const std::function<void(const Statement&)>& row) {
    s.BindInt(1, summary_.run_id).BindInt(2, first).BindInt(3, last);
    while (s.Step()) row(s);
    s.Reset();
  }

  void Logged(std::int64_t seq) {
    if (log_first_ == 0) log_first_ = seq;
    log_last_ = seq;
  }

  // Carries the calls of rows [0, end): each run of rows of one loan.
  void Carry(const std::vector<Row>& rows, std::size_t end) {
    std::unordered_map<std::string, Loan> loans;
    for (std::size_t i = 0; i < end; ++i) {
      if (i == 0 || rows[i].loan != rows[i - 1].loan) loans.try_emplace(KeyOf(rows[i].loan));
    }
    ReadLoans(msp_, rows[0].seq, rows[end - 1].seq, [&](const Statement& s) {
      auto it = loans.find(KeyOf(s.Text(0)));
      if (it == loans.end()) return;
      it->second.read.f_ult_dscto = Nullable(s, 1);
      it->second.read.f_ult_int = Nullable(s, 2);
    });
    ReadLoans(sld_, rows[0].seq, rows[end - 1].seq, [&](const Statement& s) {
      auto it = loans.find(KeyOf(s.Text(0)));
      if (it == loans.end()) return;
      it->second.read.balances.push_back({std::string(s.Text(1)), s.Real(2)});
    });
    for (auto& [key, loan] : loans) loan.now = loan.read;

    std::vector<PostingRow> call;
    for (std::size_t first = 0; first < end;) {
      std::size_t last = first;
      call.clear();
      while (last < end && rows[last].loan == rows[first].loan) call.push_back(rows[last++].posting);
      Loan& loan = loans[KeyOf(rows[first].loan)];
      loan.text = rows[first].loan;
      PostCall(loan, call);
      first = last;
    }
    // What the calls left, where it differs from what was read.
    for (auto& [key, loan] : loans) {
      for (std::size_t b = 0; b < loan.now.balances.size(); ++b) {
        const double was = loan.read.balances[b].saldo;
        const double is = loan.now.balances[b].saldo;
        if (std::signbit(was) == std::signbit(is) && was == is) continue;
        lower_.BindText(1, loan.text).BindText(2, loan.now.balances[b].concept_code);
        lower_.BindReal(3, is);
        lower_.Step();
        lower_.Reset();
      }
      if (loan.now.f_ult_dscto == loan.read.f_ult_dscto &&
          loan.now.f_ult_int == loan.read.f_ult_int) {
        continue;
      }
      dates_.BindText(1, loan.text);
      auto bind_date = [&](int index, const std::optional<std::string>& date) {
        if (date) {
          dates_.BindText(index, *date);
        } else {
          dates_.BindNull(index);
        }
      };
      bind_date(2, loan.now.f_ult_dscto);
      bind_date(3, loan.now.f_ult_int);
      dates_.Step();
      dates_.Reset();
    }
  }

  // The rules for one call of `loan`, from the state its earlier calls left.
  void PostCall(Loan& loan, const std::vector<PostingRow>& rows) {
    const std::string& name = loan.text;
    const LoanState& state = loan.now;
    PostingResult posted = PostLoan(state, rows, summary_.f_fin, summary_.interest_method,
                                    summary_.money_decimals);
    if (posted.missing_balance) {
      const PostingRow& row = *posted.missing_balance;
      throw Error(ErrorKind::kBadInput,
                  "SLD has no balance of loan " + Quoted(name) + " for concept " +
                      Quoted(row.concept_code) + ", which its capital row of " +
                      FormatReal(row.amount) + " in run " + std::to_string(summary_.run_id) +
                      " lowers; nothing was posted");
    }
    for (std::size_t b = 0; b < state.balances.size(); ++b) {
      const LoanState::Balance& after = posted.state.balances[b];
      const double before = state.balances[b].saldo;
      const std::string note = after.concept_code + " " + FormatReal(after.saldo);
      if (after.saldo > 0 && after.saldo < 1) {
        Note(summary_.small_balances, summary_.small_balance_loans, name, note);
      }
      // Compared by bits: a balance rounded from -0.0 to 0 changed too.
      if (std::signbit(after.saldo) == std::signbit(before) && after.saldo == before) continue;
      if (after.saldo < 0) {
        Note(summary_.below_zero, summary_.below_zero_loans, name,
             note + " (was " + FormatReal(before) + ")");
      }
      Logged(log_.Add("SLD", name, after.concept_code, "SALDO", FormatReal(before),
                      FormatReal(after.saldo)));
    }
    summary_.balances_lowered += posted.balances_lowered;
    if (posted.last_deduction_set) ++summary_.last_deduction_set;
    if (posted.last_interest_set) ++summary_.last_interest_set;
    if (posted.state.f_ult_dscto != state.f_ult_dscto) {
      Logged(log_.Add("MSP", name, "", "F_ULT_DSCTO", state.f_ult_dscto,
                      posted.state.f_ult_dscto));
    }
    if (posted.state.f_ult_int != state.f_ult_int) {
      Logged(log_.Add("MSP", name, "", "F_ULT_INT", state.f_ult_int, posted.state.f_ult_int));
    }
    loan.now = std::move(posted.state);
  }

  std::int64_t rows_a_page_;
  PostSummary& summary_;
  ChangeLog& log_;
  std::int64_t& log_first_;
  std::int64_t& log_last_;
  Statement page_;
  Statement msp_, sld_;
  Statement lower_, dates_;
};

std::string Shown(const std::optional<std::string>& value) {
  return value ? Quoted(*value) : std::string("NULL");
}

// The statements of a reopen, prepared once.
class PutBacker {
 public:
  PutBacker(Database& db, const std::string& period, const std::string& key, std::int64_t first,
            std::int64_t last, ChangeLog& log, ReopenSummary& summary, std::int64_t rows_a_page)
      : rows_a_page_(rows_a_page),
        period_(period),
        key_(key),
        first_(first),
        last_(last),
        log_(log),
        summary_(summary),
        page_(db,
              "SELECT SEQ, KIND, PERIODO, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES "
              "FROM CHANGE_LOG WHERE SEQ BETWEEN ?1 AND ?2 ORDER BY SEQ DESC LIMIT ?3"),
        msp_(db, "SELECT N_PRESTAMO, F_ULT_DSCTO, F_ULT_INT FROM MSP WHERE N_PRESTAMO " +
                     std::string(kLoansOfLog)),
        sld_(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO " +
                     std::string(kLoansOfLog)),
        balance_(db, "UPDATE SLD SET SALDO = ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2",
                 Statement::kBatched),
        dates_(db, "UPDATE MSP SET F_ULT_DSCTO = ?2, F_ULT_INT = ?3 WHERE N_PRESTAMO = ?1",
               Statement::kBatched) {}

  void Run() {
    std::int64_t seen = 0;
    std::int64_t below = last_;  // the page reads the rows from here down
    for (bool more = true; more;) {
      ThrowIfInterrupted();
      std::vector<LogRow> rows;
      page_.BindInt(1, first_).BindInt(2, below).BindInt(3, rows_a_page_);
      while (page_.Step()) {
        LogRow& row = rows.emplace_back();
        row.seq = page_.Int(0);
        row.kind.assign(page_.Text(1));
        row.period.assign(page_.Text(2));
        row.table.assign(page_.Text(3));
        row.loan.assign(page_.Text(4));
        row.concept_code.assign(page_.Text(5));
        row.column.assign(page_.Text(6));
        row.before = Nullable(page_, 7);
        row.after = Nullable(page_, 8);
      }
      page_.Reset();
      more = static_cast<std::int64_t>(rows.size()) == rows_a_page_;
      if (!rows.empty()) below = rows.back().seq - 1;
      seen += static_cast<std::int64_t>(rows.size());
      PutBackPage(rows);
    }
    if (first_ > 0 && seen != last_ - first_ + 1) {
      throw Error(ErrorKind::kBadInput,
                  "the post of " + key_ + " logged CHANGE_LOG rows " + std::to_string(first_) +
                      " to " + std::to_string(last_) + ", but " + std::to_string(seen) +
                      " of them are there; nothing was reopened");
    }
  }

 private:
  struct LogRow {
    std::int64_t seq = 0;
    std::string kind, period, table, loan, concept_code, column;
    std::optional<std::string> before, after;
  };
  // A loan's dates, and a balance, as read and as put back so far.
  struct Dates {
    std::optional<std::string> f_ult_dscto, f_ult_int;
    bool changed = false;
    std::string text;  // the loan as the latest row names it
  };
  struct Balance {
    double saldo = 0;
    bool changed = false;
    std::string loan, concept_code;  // as the latest row names them
  };

  // A post writes these columns, each of a balance (SLD) or of a loan's
  // dates (MSP).
  static bool Written(const std::string& table, const std::string& column) {
    return (table == "SLD" && column == "SALDO") ||
           (table == "MSP" && (column == "F_ULT_DSCTO" || column == "F_ULT_INT"));
  }

  // Runs `s`, the state of the loans of the log rows `low` to `high`,
  // calling `row` at each of its rows.
  static void ReadLoans(Statement& s, std::int64_t low, std::int64_t high,
                        const std::function<void(const Statement&)>& row) {
    s.BindInt(1, low).BindInt(2, high);
    while (s.Step()) row(s);
    s.Reset();
  }

  void PutBackPage(const std::vector<LogRow>& rows) {
    // What the page's rows name, as it is now.
    std::unordered_map<std::string, Dates> loans;
    std::unordered_map<std::string, Balance> balances;  // by loan and concept
    bool any_loan = false, any_balance = false;
    for (const LogRow& row : rows) {
      if (!Written(row.table, row.column)) continue;
      if (row.table == "MSP") {
        loans.try_emplace(KeyOf(row.loan));
        any_loan = true;
      } else {
        balances.try_emplace(KeyOf(row.loan) + '\0' + KeyOf(row.concept_code));
        any_balance = true;
      }
    }
    std::unordered_map<std::string, bool> msp_found, sld_found;
    if (any_loan) {
      ReadLoans(msp_, rows.back().seq, rows.front().seq, [&](const Statement& s) {
        auto it = loans.find(KeyOf(s.Text(0)));
        if (it == loans.end()) return;
        it->second.f_ult_dscto = Nullable(s, 1);
        it->second.f_ult_int = Nullable(s, 2);
        msp_found[it->first] = true;
      });
    }
    if (any_balance) {
      ReadLoans(sld_, rows.back().seq, rows.front().seq, [&](const Statement& s) {
        auto it = balances.find(KeyOf(s.Text(0)) + '\0' + KeyOf(s.Text(1)));
        if (it == balances.end()) return;
        it->second.saldo = s.Real(2);
        sld_found[it->first] = true;
      });
    }

    for (const LogRow& row : rows) {
      const std::string seq = std::to_string(row.seq);
      if (row.kind != "post" || !SameText(row.period, period_)) {
        throw Error(ErrorKind::kBadInput,
                    "CHANGE_LOG row " + seq + ", in the range of the post of " + key_ + " (" +
                        std::to_string(first_) + " to " + std::to_string(last_) + "), is of " +
                        row.kind + " of period " + Quoted(row.period) +
                        "; the log does not match POST, nothing was reopened");
      }
      if (!Written(row.table, row.column)) {
        throw Error(ErrorKind::kBadInput, "CHANGE_LOG row " + seq + " of the post of " + key_ +
                                              " names " + row.table + "." + row.column +
                                              ", which a post does not write; nothing was "
                                              "reopened");
      }
      const bool balance = row.table == "SLD";
      const std::string where = row.table + " " + Quoted(row.loan) +
                                (balance ? " " + Quoted(row.concept_code) : std::string()) +
                                " " + row.column;
      const std::string loan = KeyOf(row.loan);
      Balance* b = nullptr;
      Dates* d = nullptr;
      std::optional<std::string> now;
      if (balance) {
        const std::string k = loan + '\0' + KeyOf(row.concept_code);
        if (sld_found.count(k) != 0) b = &balances[k];
      } else if (msp_found.count(loan) != 0) {
        d = &loans[loan];
      }
      if (b == nullptr && d == nullptr) {
        throw Error(ErrorKind::kBadInput, where + ": the row that the post of " + key_ +
                                              " changed is gone; nothing was reopened");
      }
      std::optional<std::string>* date =
          d == nullptr ? nullptr : row.column == "F_ULT_DSCTO" ? &d->f_ult_dscto : &d->f_ult_int;
      now = b != nullptr ? std::optional<std::string>(FormatReal(b->saldo)) : *date;
      if (now != row.after) {
        throw Error(ErrorKind::kBadInput,
                    where + " is " + Shown(now) + ", not " + Shown(row.after) +
                        " as the post of " + key_ + " left it (CHANGE_LOG row " + seq +
                        "): it changed since, and putting back " + Shown(row.before) +
                        " would lose that change; nothing was reopened");
      }
      if (b != nullptr) {
        double value = 0;
        // SALDO is never NULL: a NULL to put back fails as the column
        // refuses it, at the write.
        if (row.before && !ParseReal(*row.before, value)) {
          throw Error(ErrorKind::kBadInput, "CHANGE_LOG row " + seq + ": ANTES " +
                                                Quoted(*row.before) +
                                                " is not an amount; nothing was reopened");
        }
        if (!row.before) {
          PutNullBalance(row);
        } else {
          b->saldo = value;
          b->changed = true;
          b->loan = row.loan;
          b->concept_code = row.concept_code;
        }
      } else {
        *date = row.before;
        d->changed = true;
        d->text = row.loan;
      }
      log_.Add(row.table, row.loan, row.concept_code, row.column, row.after, row.before);
      ++summary_.values_restored;
      if (balance) ++summary_.balances_restored;
    }

    for (auto& [key, b] : balances) {
      if (!b.changed) continue;
      balance_.BindText(1, b.loan).BindText(2, b.concept_code).BindReal(3, b.saldo);
      balance_.Step();
      balance_.Reset();
    }
    for (auto& [key, d] : loans) {
      if (!d.changed) continue;
      dates_.BindText(1, d.text);
      auto bind_date = [&](int index, const std::optional<std::string>& date) {
        if (date) {
          dates_.BindText(index, *date);
        } else {
          dates_.BindNull(index);
        }
      };
      bind_date(2, d.f_ult_dscto);
      bind_date(3, d.f_ult_int);
      dates_.Step();
      dates_.Reset();
    }
  }

  // A balance put back to NULL, which SLD refuses: written at once, so that
  // it fails where it did one row at a time.
  void PutNullBalance(const LogRow& row) {
    balance_.BindText(1, row.loan).BindText(2, row.concept_code).BindNull(3);
    balance_.Step();
    balance_.Reset();
  }

  std::int64_t rows_a_page_;
  const std::string& period_;
  const std::string& key_;
  std::int64_t first_, last_;
  ChangeLog& log_;
  ReopenSummary& summary_;
  Statement page_;
  Statement msp_, sld_;
  Statement balance_, dates_;
};

}  // namespace

void CarryRun(Database& db, PostSummary& summary, ChangeLog& log, std::int64_t& log_first,
              std::int64_t& log_last, std::int64_t rows_a_page) {
  Carrier(db, summary, log, log_first, log_last, std::max<std::int64_t>(1, rows_a_page)).Run();
}

void PutBack(Database& db, const std::string& period, const std::string& key, std::int64_t first,
             std::int64_t last, ChangeLog& log, ReopenSummary& summary,
             std::int64_t rows_a_page) {
  PutBacker(db, period, key, first, last, log, summary, std::max<std::int64_t>(1, rows_a_page))
      .Run();
}

}  // namespace pgksi::payroll
