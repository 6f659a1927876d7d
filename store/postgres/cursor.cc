// The statements of a PostgresConnection.
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <optional>

#include "base/error.h"
#include "store/postgres/connection.h"
#include "store/postgres/copy_buffer.h"
#include "store/round_trips.h"
#include "store/simple_insert.h"

namespace pgksi::payroll {
namespace {

// Type OIDs of the server's catalog that the cursor reads or binds.
constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
                   kFloat8 = 701, kBpchar = 1042, kNumeric = 1700, kBytea = 17;

// One bound value in two forms: `text` is what a prepared statement sends to the server, while
// `kind` with `real` or `integer` is what a COPY buffer formats itself. A default Param is a NULL,
// so a parameter that is not bound goes out as NULL.
struct Param {
  unsigned type = 0;  // 0: NULL
  std::string text;
  ValueType kind = ValueType::kNull;
  double real = 0;
  std::int64_t integer = 0;
};

// A run starts with Step or TryStep, and Execute then picks its way: add the values to a COPY
// buffer, queue the statement without waiting for its reply, or run it as a prepared statement and
// keep the result for the column readers. A failure is recorded in the failed_ fields, which Fail
// turns into an Error.
class PostgresCursor final : public Cursor {
 public:
  enum class Kind { kEach, kBatched, kBeside, kQueued };

  // Nothing is sent to the server here: the text is only rewritten with $1, $2 parameters, and the
  // server's prepare waits for the first run or the first question about columns.
  PostgresCursor(PostgresConnection& connection, std::string_view sql, Kind kind)
      : connection_(connection),
        sql_(sql),
        beside_(kind == Kind::kBeside),
        queued_(kind == Kind::kQueued) {
    int count = 0;
    pg_sql_ = ToDollarParameters(sql, count);
    params_.resize(static_cast<std::size_t>(count));
    // A batched text that is neither a simple INSERT nor a simple UPDATE leaves both optionals
    // empty, and Execute then runs it at once, as for kEach.
    if (kind == Kind::kBatched) insert_ = ParseSimpleInsert(sql);
    if (kind == Kind::kBatched && !insert_) update_ = ParseSimpleUpdate(sql);
  }
  ~PostgresCursor() override { PQclear(result_); }

  void BindText(int index, std::string_view text) override {
    Param& p = At(index);
    // The server ignores trailing spaces when it compares bpchar values.
    p.type = kBpchar;
    p.kind = ValueType::kText;
    p.text.assign(text);
  }
  void BindReal(int index, double value) override {
    Param& p = At(index);
    p.type = kFloat8;
    p.kind = ValueType::kReal;
    p.real = value;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    p.text.assign(buf, end);
    // Only a NaN differs from itself. to_chars may write one with a sign, so its text is replaced
    // by the one spelling.
    if (value != value) p.text = "NaN";
  }
  void BindInt(int index, std::int64_t value) override {
    Param& p = At(index);
    p.type = kInt8;
    p.kind = ValueType::kInteger;
    p.integer = value;
    p.text = std::to_string(value);
  }
  void BindNull(int index) override {
    Param& p = At(index);
    // The whole Param is replaced, so no text or number of an earlier binding stays behind.
    p = Param{};
  }

  StepResult Step() override { return Next(/*guarded=*/false); }
  StepResult TryStep() override { return Next(/*guarded=*/true); }

  // The first call runs the statement and later ones walk its result. With two rows, Execute
  // leaves row_ at 0, the second call moves it to 1, and the third sets it to 2 and returns kDone.
  StepResult Next(bool guarded) {
    if (!executed_) {
      // Set before the run, so that a failed run is not repeated by another Step; only Reset
      // allows a new one.
      executed_ = true;
      return Execute(guarded);
    }
    if (result_ != nullptr && row_ + 1 < PQntuples(result_)) {
      ++row_;
      return StepResult::kRow;
    }
    // Past the last row, so that HasRow turns false. PQntuples gives 0 for a null result.
    row_ = PQntuples(result_);
    return StepResult::kDone;
  }

  Violation violation() const override { return ViolationOf(failed_state_); }
  std::string failure_message() const override { return failed_message_; }
  void Fail(std::string_view what) const override {
    // An Error caught while batches were flushed or filled keeps its own kind and message; `what`
    // is not added, since the failure may belong to earlier rows and not to this statement.
    if (failed_kind_.has_value()) throw Error(*failed_kind_, failed_message_);
    if (failed_lost_) {
      // As the connection tells a lost connection (PostgresConnection::Fail).
      throw Error(ErrorKind::kFailure, connection_.path() +
                                           ": the connection to the server was lost while " +
                                           std::string(what) + ": " + failed_message_ +
                                           "; nothing of the transaction was stored");
    }
    throw Error(KindOf(failed_state_),
                connection_.path() + ": " + std::string(what) + ": " + failed_message_);
  }

  // Clears the result, the bindings and the failure, so every parameter must be bound again. The
  // prepared statement, its types and the column names stay, which lets the next run with the same
  // types skip the prepare.
  void Reset() override {
    PQclear(result_);
    result_ = nullptr;
    executed_ = false;
    row_ = -1;
    for (Param& p : params_) p = Param{};
    failed_state_.clear();
    failed_message_.clear();
    failed_kind_.reset();
    failed_lost_ = false;
  }

  // Before the first run this may ask the server, through Described.
  int column_count() const override {
    const PGresult* r = Described();
    return r != nullptr ? PQnfields(r) : 0;
  }
  ValueType ColumnType(int column) const override {
    if (!HasRow() || PQgetisnull(result_, row_, column)) return ValueType::kNull;
    switch (PQftype(result_, column)) {
      case kBool:
      case kInt8:
      case kInt2:
      case kInt4:
      case kOid:
        return ValueType::kInteger;
      case kFloat4:
      case kFloat8:
        return ValueType::kReal;
      case kNumeric: {
        // A numeric is classed value by value: "120" is an integer, "120.50" and "NaN" are reals,
        // so the type can differ between rows of one column.
        const std::string_view text = Text(column);
        return text.find_first_of(".eEN") == std::string_view::npos ? ValueType::kInteger
                                                                   : ValueType::kReal;
      }
      case kBytea:
        return ValueType::kBlob;
      default:
        return ValueType::kText;
    }
  }
  // The server folds unquoted names to lower case; the engine's SQL writes
  // them in upper case, as SQLite then reports them.
  std::string_view ColumnName(int column) const override {
    // Filled once and kept through Reset, so the returned views stay valid while the cursor lives.
    // If the server gave no description the list stays empty and the next call tries again.
    if (column_names_.empty()) {
      const PGresult* r = Described();
      for (int i = 0; r != nullptr && i < PQnfields(r); ++i) {
        std::string& name = column_names_.emplace_back(PQfname(r, i));
        for (char& c : name) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
    }
    if (column < 0 || column >= static_cast<int>(column_names_.size())) return "";
    return column_names_[static_cast<std::size_t>(column)];
  }
  // The view points into result_ and is valid until Reset or the cursor's end. A NULL reads as
  // empty text here; ColumnType tells the two apart.
  std::string_view Text(int column) const override {
    if (!HasRow()) return {};
    return {PQgetvalue(result_, row_, column),
            static_cast<std::size_t>(PQgetlength(result_, row_, column))};
  }
  double Real(int column) const override {
    if (!HasRow() || PQgetisnull(result_, row_, column)) return 0;
    const std::string_view text = Text(column);
    // The server writes booleans as "t" and "f", which strtod would both read as 0.
    if (PQftype(result_, column) == kBool) return text == "t" ? 1 : 0;
    return std::strtod(text.data(), nullptr);
  }
  std::int64_t Int(int column) const override {
    if (!HasRow() || PQgetisnull(result_, row_, column)) return 0;
    const std::string_view text = Text(column);
    switch (PQftype(result_, column)) {
      case kBool:
        return text == "t" ? 1 : 0;
      case kFloat4:
      case kFloat8:
      case kNumeric:
        // The fraction is cut off towards zero: "12.75" gives 12 and "-12.75" gives -12.
        return static_cast<std::int64_t>(std::strtod(text.data(), nullptr));
      default:
        return std::strtoll(text.data(), nullptr, 10);
    }
  }
  std::string_view sql() const override { return sql_; }

 private:
  // Parameters count from 1, as in ?1, and the vector from 0. The check comes first, so an index
  // of 0 throws instead of wrapping round in the cast.
  Param& At(int index) {
    if (index < 1 || index > static_cast<int>(params_.size())) {
      throw Error(ErrorKind::kFailure, connection_.path() + ": binding parameter " +
                                           std::to_string(index) + " of " + SqlExcerpt(sql_) +
                                           ": no such parameter");
    }
    return params_[static_cast<std::size_t>(index - 1)];
  }

  // False before the first run, after the last row and after a failure; the column readers rely on
  // it before they touch result_.
  bool HasRow() const { return result_ != nullptr && row_ >= 0 && row_ < PQntuples(result_); }

  // The result that tells the statement's columns: the last run's, or, before
  // any, the server's description of the prepared statement.
  const PGresult* Described() const {
    if (result_ != nullptr) return result_;
    if (description_ == nullptr) {
      // Type 0 leaves each parameter's type to the server, as nothing need be bound yet.
      std::vector<unsigned> types(params_.size(), 0);
      PGresult* failure = nullptr;
      PGresult* described = nullptr;
      // A statement new to the connection is described along with its prepare; `described` stays
      // null when it was already prepared.
      const std::string* name =
          connection_.Prepared(pg_sql_, types, &failure,
                               {.kind = AfterPrepare::kDescribe}, &described);
      if (name == nullptr) {
        // The failure is dropped and the failed_ fields stay as they were: the caller just sees no
        // columns.
        PQclear(failure);
        return nullptr;
      }
      if (described == nullptr) {  // prepared before: described alone
        CountRoundTrip();
        described = PQdescribePrepared(connection_.handle(), name->c_str());
      }
      description_.reset(described);
    }
    return description_.get();
  }

  // Takes over `r` and clears it, after copying its fields, whose text belongs to it. A primary
  // message "duplicate key" with the detail "Key (id)=(7) already exists." becomes "duplicate key
  // (Key (id)=(7) already exists.)".
  StepResult Refuse(PGresult* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    failed_state_ = state != nullptr ? state : "";
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
    failed_message_ = primary != nullptr ? primary : PQerrorMessage(connection_.handle());
    while (!failed_message_.empty() && failed_message_.back() == '\n') failed_message_.pop_back();
    if (detail != nullptr) failed_message_ += std::string(" (") + detail + ")";
    // SQLSTATE class 08 is a connection exception, and codes from 57P tell of a server shutting
    // down or ending the session, so they count as a lost connection even while libpq still
    // reports the connection as good.
    failed_lost_ = PQstatus(connection_.handle()) == CONNECTION_BAD ||
                   failed_state_.starts_with("08") || failed_state_.starts_with("57P");
    PQclear(r);
    return StepResult::kFailed;
  }

  StepResult Execute(bool guarded) {
    row_ = -1;
    // A batched run ends here with its values in a buffer. The server sees them when the buffer is
    // sent, so a refusal of the row can surface at a later statement.
    if (insert_.has_value()) return AddToBatch();
    if (update_.has_value()) return AddToUpdateBatch();
    std::vector<unsigned> types(params_.size());
    std::vector<const char*> values(params_.size());
    bool typed = true;  // a NULL has no type, which only the server's prepare can infer
    for (std::size_t i = 0; i < params_.size(); ++i) {
      types[i] = params_[i].type;
      // These pointers lead into params_, which must not change until the statement has been sent.
      // A null pointer is how libpq takes a NULL.
      values[i] = params_[i].type == 0 ? nullptr : params_[i].text.c_str();
      typed = typed && params_[i].type != 0;
    }
    try {
      // A guarded run needs its reply to tell the caller of a failure, so it is never queued. A
      // queued one returns kDone before its outcome is known.
      if (queued_ && !guarded && typed && connection_.CanQueue()) {
        connection_.Queue(pg_sql_, types, values, SqlExcerpt(sql_));
        return StepResult::kDone;
      }
      if (!beside_) {
        // The waiting rows go first, so that this statement sees them; a beside statement leaves
        // them waiting.
        connection_.FlushBatches();
      } else {
        connection_.Settle();
      }
    } catch (const Error& e) {
      failed_kind_ = e.kind();
      failed_message_ = e.what();
      return StepResult::kFailed;
    }
    // The server's statement for these parameter types: the one of the last
    // run when they are the same, as they are run after run. A statement
    // prepared here runs in the same round trip as its prepare.
    PGresult* r = nullptr;
    // The types are part of the match: after a run with (1042, 20), a NULL as second parameter
    // gives (1042, 0), and the connection is asked again.
    if (prepared_ == nullptr || types != prepared_types_) {
      PGresult* failure = nullptr;
      prepared_ = connection_.Prepared(
          pg_sql_, types, &failure,
          {.kind = AfterPrepare::kRun, .values = &values, .guarded = guarded},
          &r);
      // prepared_ is null now, so the next run asks for the statement anew.
      if (prepared_ == nullptr) return Refuse(failure);
      prepared_types_ = std::move(types);
    }
    // Still null when the statement was prepared before, so it is run by name here.
    if (r == nullptr) {
      const std::string* name = prepared_;
      if (!guarded) CountRoundTrip();  // RunGuarded counts its own
      r = guarded ? connection_.RunGuarded(true, *name, values, /*flush=*/!beside_)
                  : PQexecPrepared(connection_.handle(), name->c_str(),
                                   static_cast<int>(values.size()), values.data(), nullptr,
                                   nullptr, 0);
    }
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK) {
      // Kept even without rows, since the column count and names are read from it; row_ then stays
      // -1.
      result_ = r;
      return PQntuples(r) > 0 ? (row_ = 0, StepResult::kRow) : StepResult::kDone;
    }
    if (status == PGRES_COMMAND_OK) {
      // The count comes as text, "3" after an UPDATE of three rows, and is empty for commands that
      // count no rows.
      const char* tuples = PQcmdTuples(r);
      connection_.set_changes(tuples != nullptr && *tuples ? std::strtoll(tuples, nullptr, 10)
                                                           : 0);
      PQclear(r);
      return StepResult::kDone;
    }
    return Refuse(r);
  }

  // Passes the native value, not the bound text, and lets the buffer write it. That keeps NULL
  // apart from text: NULL is written \N, while the text \N has its backslash doubled.
  void AddParam(CopyBuffer& batch, int param) const {
    const Param& p = params_[static_cast<std::size_t>(param - 1)];
    switch (p.kind) {
      case ValueType::kText:
      case ValueType::kBlob:
        batch.AddText(p.text);
        break;
      case ValueType::kReal:
        batch.AddReal(p.real);
        break;
      case ValueType::kInteger:
        batch.AddInt(p.integer);
        break;
      case ValueType::kNull:
        batch.AddNull();
        break;
    }
  }

  StepResult AddToUpdateBatch() {
    try {
      CopyBuffer& batch = connection_.UpdateBatchFor(*update_);
      // The order here must be that of the buffer's columns: the WHERE values, the SET values,
      // then the row's number. With one key and two new values, the third run adds key, a, b, 2.
      for (const auto& a : update_->where) AddParam(batch, a.param);
      for (const auto& a : update_->set) AddParam(batch, a.param);
      // rows() does not count the open row yet, so numbering starts at 0 and follows the order of
      // the runs.
      batch.AddInt(static_cast<std::int64_t>(batch.rows()));
      batch.EndRow();
    } catch (const Error& e) {
      failed_kind_ = e.kind();
      failed_message_ = e.what();
      return StepResult::kFailed;
    }
    connection_.set_changes(1);
    return StepResult::kDone;
  }

  StepResult AddToBatch() {
    try {
      // A batched change of the table's rows goes before a row added to it.
      connection_.FlushUpdatesOf(insert_->table);
      CopyBuffer& batch = connection_.BatchFor(insert_->table, insert_->columns);
      // The list gives the parameter for each column in turn, so VALUES (?2, ?1) adds parameter 2
      // first.
      for (int param : insert_->params) AddParam(batch, param);
      batch.EndRow();
    } catch (const Error& e) {
      failed_kind_ = e.kind();
      failed_message_ = e.what();
      return StepResult::kFailed;
    }
    // Reported at once, without the server's own count: the run added one row.
    connection_.set_changes(1);
    return StepResult::kDone;
  }

  struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
  };

  // Borrowed: the connection must outlive the cursor, and prepared_ points to a name that it
  // keeps.
  PostgresConnection& connection_;
  std::string sql_;
  std::string pg_sql_;
  std::vector<Param> params_;
  std::optional<SimpleInsert> insert_;
  std::optional<SimpleUpdate> update_;
  bool beside_;  // runs while batched rows wait (Statement::kBesideBatches)
  bool queued_;  // Step sends it without its reply (Statement::kQueued)
  // The connection's prepared statement of the last run, and its parameter
  // types (the connection keeps the names for as long as it lives).
  const std::string* prepared_ = nullptr;
  std::vector<unsigned> prepared_types_;
  // Owned; null before a run, after a command that returns no rows and after a failure.
  PGresult* result_ = nullptr;
  // Mutable, like the names below, because const readers fetch it on first need.
  mutable std::unique_ptr<PGresult, ResultDeleter> description_;
  mutable std::vector<std::string> column_names_;  // upper case, once known
  bool executed_ = false;
  // -1 before a row, then the current row from 0, and the row count once the rows are used up.
  int row_ = -1;
  // The SQLSTATE; empty when libpq itself failed or the failure came from a batch.
  std::string failed_state_;
  std::string failed_message_;
  std::optional<ErrorKind> failed_kind_;  // a failure already made an Error (a batch's)
  bool failed_lost_ = false;
};

}  // namespace

std::unique_ptr<Cursor> PostgresConnection::Prepare(std::string_view sql) {
  return std::make_unique<PostgresCursor>(*this, sql, PostgresCursor::Kind::kEach);
}

std::unique_ptr<Cursor> PostgresConnection::PrepareBatched(std::string_view sql) {
  return std::make_unique<PostgresCursor>(*this, sql, PostgresCursor::Kind::kBatched);
}

std::unique_ptr<Cursor> PostgresConnection::PrepareBeside(std::string_view sql) {
  return std::make_unique<PostgresCursor>(*this, sql, PostgresCursor::Kind::kBeside);
}

std::unique_ptr<Cursor> PostgresConnection::PrepareQueued(std::string_view sql) {
  return std::make_unique<PostgresCursor>(*this, sql, PostgresCursor::Kind::kQueued);
}

}  // namespace pgksi::payroll
