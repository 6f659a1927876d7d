#include "store/postgres/connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "base/utf8.h"
#include "store/postgres/copy_buffer.h"
#include "store/postgres/ledger.h"
#include "store/postgres/liveness.h"
#include "store/postgres/conninfo.h"
#include "store/round_trips.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

// The first key of every named lock (TakeNamedLock): a lock of two 32-bit
// keys lives apart from the write lock's one 64-bit key, and this one keeps
// pgksi's named locks apart from those of other programs ("pgk" in ASCII).
constexpr const char* kNamedLockClass = "112103107";

// The second key of the named lock `name`: its FNV-1a hash, the same in
// every pgksi on every machine.
std::int32_t NamedLockKey(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::int32_t>(hash);
}

// A batch is sent when it holds this many bytes.
constexpr std::size_t kBatchBytes = 4 << 20;

std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string SqlStateOf(const PGresult* r) {
  const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Whether `sql` begins with a rollback to a savepoint (ROLLBACK TO
// [SAVEPOINT] name), in any case.
bool RollsBackToSavepoint(std::string_view sql) {
  const std::size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  sql.remove_prefix(start);
  constexpr std::string_view kRollbackTo = "ROLLBACK TO ";
  return sql.size() > kRollbackTo.size() &&
         SameNameIgnoringCase(sql.substr(0, kRollbackTo.size()), kRollbackTo);
}

// libpq's message on one line: "server closed the connection
// unexpectedly\n\tThis probably means..." with each line break and tab as a
// blank.
std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Violation ViolationOf(std::string_view sqlstate) {
  if (sqlstate == "23505") return Violation::kDuplicateKey;
  if (sqlstate.starts_with("23")) return Violation::kOtherConstraint;
  // A value of the wrong type for its column, as SQLite's STRICT tables
  // refuse it.
  if (sqlstate == "42804" || sqlstate == "22P02" || sqlstate == "22003") {
    return Violation::kOtherConstraint;
  }
  return Violation::kNone;
}

ErrorKind KindOf(std::string_view sqlstate) {
  if (sqlstate == "55P03" || sqlstate == "40001" || sqlstate == "40P01") return ErrorKind::kLocked;
  if (sqlstate == "25006" || sqlstate == "42501") return ErrorKind::kReadOnly;
  return ErrorKind::kFailure;
}

std::string ToDollarParameters(std::string_view sql, int& params) {
  std::string out;
  out.reserve(sql.size() + 8);
  params = 0;
  int next_bare = 0;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A quoted text or name, whose quote is doubled inside.
      std::size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      end = std::min(end + 1, sql.size());
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '?') {
      std::size_t end = i + 1;
      int number = 0;
      while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') {
        number = number * 10 + (sql[end] - '0');
        ++end;
      }
      if (end == i + 1) number = ++next_bare;
      next_bare = std::max(next_bare, number);
      params = std::max(params, number);
      out += '$';
      out += std::to_string(number);
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

PostgresConnection::PostgresConnection(PGconn* conn, std::string name, int busy_timeout_ms)
    : conn_(conn),
      name_(std::move(name)),
      busy_timeout_ms_(busy_timeout_ms),
      backend_pid_(PQbackendPID(conn)) {}

PostgresConnection::~PostgresConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

void PostgresConnection::Close() {
  batches_.clear();
  queued_.clear();
  copy_ahead_ = false;
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

bool PostgresConnection::in_transaction() const {
  if (!queued_.empty()) return true;  // queued only in a transaction
  const PGTransactionStatusType status = PQtransactionStatus(conn_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

void PostgresConnection::Fail(PGresult* result, std::string_view what) const {
  const std::string state = SqlStateOf(result);
  std::string detail = Trimmed(result != nullptr ? PQresultErrorMessage(result) : nullptr);
  PQclear(result);
  if (detail.empty()) detail = Trimmed(PQerrorMessage(conn_));
  if (PQstatus(conn_) == CONNECTION_BAD || state.starts_with("08") || state.starts_with("57P")) {
    throw Error(ErrorKind::kFailure, name_ + ": the connection to the server was lost while " +
                                         std::string(what) + ": " + detail +
                                         "; nothing of the transaction was stored");
  }
  switch (KindOf(state)) {
    case ErrorKind::kLocked:
      throw Error(ErrorKind::kLocked,
                  name_ + " is locked by another connection that is writing to it (waited " +
                      std::to_string(busy_timeout_ms_) + " ms while " + std::string(what) +
                      ": " + detail + "); try again when it has finished");
    case ErrorKind::kReadOnly:
      throw Error(ErrorKind::kReadOnly, name_ + " cannot be written (" + detail + ") while " +
                                            std::string(what) + ": nothing was changed");
    default:
      if (state == "53100") {
        throw Error(ErrorKind::kFailure,
                    name_ + ": " + std::string(what) + ": the server's disk is full (" + detail +
                        ")");
      }
      throw Error(ErrorKind::kFailure, name_ + ": " + std::string(what) + ": " + detail);
  }
}

void PostgresConnection::FailConnection(std::string_view what) const { Fail(nullptr, what); }

void PostgresConnection::Exec(std::string_view sql) {
  // What waits to be sent or read came after the last statement, so after
  // any savepoint: a rollback to one undoes it, refused or not.
  const bool to_savepoint = RollsBackToSavepoint(sql);
  if (to_savepoint) DiscardWaiting();
  FlushBatches();
  CountRoundTrip();
  PGresult* r = PQexec(conn_, std::string(sql).c_str());
  const ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    Fail(r, "running " + SqlExcerpt(sql));
  }
  const char* tuples = PQcmdTuples(r);
  if (tuples != nullptr && *tuples != '\0') changes_ = std::strtoll(tuples, nullptr, 10);
  PQclear(r);
  // A rollback to a savepoint drops the tables of batched UPDATEs made
  // after it (an import's chunk taken again a row at a time): which were is
  // not known here, so every one made in the transaction is made again at
  // its next use (CREATE ... IF NOT EXISTS keeps one that is still there).
  if (to_savepoint) {
    for (const std::string& table : updates_created_now_) updates_created_.erase(table);
    updates_created_now_.clear();
  }
}

const std::string* PostgresConnection::Prepared(const std::string& sql,
                                                const std::vector<unsigned>& types,
                                                PGresult** failure, AfterPrepare after,
                                                PGresult** then) {
  if (then != nullptr) *then = nullptr;
  // The caller runs or describes the statement next: nothing sent before
  // is left unanswered.
  Settle();
  std::string key;
  for (unsigned t : types) key += std::to_string(t) + ",";
  key += "\n" + sql;
  auto it = prepared_.find(key);
  if (it != prepared_.end()) return &it->second;
  if (then == nullptr) after.kind = AfterPrepare::kNothing;
  const std::string name = "pgksi_" + std::to_string(prepared_.size() + 1);
  std::vector<Oid> oids(types.begin(), types.end());
  // In a transaction a refused PREPARE would end what the transaction can
  // do: it is tried under a savepoint.
  const bool guarded = in_transaction();
  // SAVEPOINT, PREPARE, the statement's run or description and RELEASE go
  // in one round trip (libpq's pipeline), as RunGuarded sends a statement:
  // a run prepares some thirty statements, each a wait over a slow link. A
  // refused PREPARE leaves what follows it undone, and the savepoint is
  // rolled back to after; so is a failed guarded run.
  PGresult* result = nullptr;  // the run's or the description's
  auto attempt = [&]() {
    CountRoundTrip();
    PQenterPipelineMode(conn_);
    int queries = 0;
    if (guarded) {
      PQsendQueryParams(conn_, "SAVEPOINT pgksi_prepare", 0, nullptr, nullptr, nullptr, nullptr,
                        0);
      ++queries;
    }
    const int prepare_at = queries++;
    PQsendPrepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(oids.size()),
                  oids.empty() ? nullptr : oids.data());
    int then_at = -1;
    if (after.kind == AfterPrepare::kRun) {
      then_at = queries++;
      PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(after.values->size()),
                          after.values->data(), nullptr, nullptr, 0);
    } else if (after.kind == AfterPrepare::kDescribe) {
      then_at = queries++;
      PQsendDescribePrepared(conn_, name.c_str());
    }
    if (guarded) {
      PQsendQueryParams(conn_, "RELEASE SAVEPOINT pgksi_prepare", 0, nullptr, nullptr, nullptr,
                        nullptr, 0);
      ++queries;
    }
    PQpipelineSync(conn_);
    std::vector<PGresult*> results = ReadPipeline(queries);
    PQexitPipelineMode(conn_);
    PGresult* prepared = results[static_cast<std::size_t>(prepare_at)];
    results[static_cast<std::size_t>(prepare_at)] = nullptr;
    if (then_at >= 0) {
      result = results[static_cast<std::size_t>(then_at)];
      results[static_cast<std::size_t>(then_at)] = nullptr;
    }
    for (PGresult* r : results) PQclear(r);
    if (prepared == nullptr) prepared = PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
    const bool prepare_failed = PQresultStatus(prepared) != PGRES_COMMAND_OK;
    const ExecStatusType then_status =
        result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    const bool run_failed = then_at >= 0 && then_status != PGRES_COMMAND_OK &&
                            then_status != PGRES_TUPLES_OK;
    // A failed unguarded run leaves the transaction failed, as it would
    // have been prepared before.
    if (guarded && PQstatus(conn_) == CONNECTION_OK &&
        (prepare_failed ||
         (run_failed && (after.kind != AfterPrepare::kRun || after.guarded)))) {
      CountRoundTrip();
      PQclear(PQexec(conn_,
                     "ROLLBACK TO SAVEPOINT pgksi_prepare; RELEASE SAVEPOINT pgksi_prepare"));
    }
    if (prepare_failed) {
      PQclear(result);
      result = nullptr;
    }
    return prepared;
  };
  PGresult* r = attempt();
  const std::string state = SqlStateOf(r);
  if (PQresultStatus(r) != PGRES_COMMAND_OK && (state == "42P18" || state == "42P08")) {
    // A NULL is bound without a type, which the server infers from where
    // the parameter stands; where nothing tells ("?1 IS NULL"), it is a
    // host text, as every other parameter that may be NULL there is.
    PQclear(r);
    for (Oid& oid : oids) {
      if (oid == 0) oid = 1042;
    }
    r = attempt();
  }
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    *failure = r;
    return nullptr;
  }
  PQclear(r);
  if (after.kind != AfterPrepare::kNothing) {
    *then = result != nullptr ? result : PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
  }
  return &prepared_.emplace(std::move(key), name).first->second;
}

bool PostgresConnection::CanQueue() {
  if (!queued_.empty()) return true;
  // A COPY ahead keeps the session busy (and may have been refused).
  AwaitCopy();
  return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
}

void PostgresConnection::Queue(const std::string& sql, const std::vector<unsigned>& types,
                               const std::vector<const char*>& values, std::string shown) {
  // The rows and UPDATEs waiting go before the statement, which may delete
  // or change them; FlushBatches reads what is queued first. A COPY cannot
  // run in pipeline mode: one left ahead is awaited before it is entered.
  if (RowsWaiting() || UpdatesWaiting()) {
    FlushBatches();
  } else {
    AwaitCopy();
  }
  if (queued_.empty()) PQenterPipelineMode(conn_);
  std::string key;
  for (unsigned t : types) key += std::to_string(t) + ",";
  key += "\n" + sql;
  auto it = prepared_.find(key);
  if (it == prepared_.end()) {
    const std::string name = "pgksi_" + std::to_string(prepared_.size() + 1);
    const std::vector<Oid> oids(types.begin(), types.end());
    PQsendPrepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(oids.size()),
                  oids.empty() ? nullptr : oids.data());
    queued_.push_back({shown, key});
    it = prepared_.emplace(std::move(key), name).first;
  }
  PQsendQueryPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                      nullptr, nullptr, 0);
  queued_.push_back({std::move(shown), ""});
}

PGresult* PostgresConnection::ReadQueued(Queued& failed, PGresult** last) {
  const std::vector<Queued> queued = std::move(queued_);
  queued_.clear();
  PQpipelineSync(conn_);
  std::vector<PGresult*> results = ReadPipeline(static_cast<int>(queued.size()));
  PQexitPipelineMode(conn_);
  PGresult* failure = nullptr;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const ExecStatusType status =
        results[i] != nullptr ? PQresultStatus(results[i]) : PGRES_FATAL_ERROR;
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok && !queued[i].prepared_key.empty()) prepared_.erase(queued[i].prepared_key);
    if (!ok && failure == nullptr) {
      failure = results[i] != nullptr ? results[i]
                                      : PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
      failed = queued[i];
      continue;
    }
    if (last != nullptr && i + 1 == queued.size() && ok) {
      *last = results[i];
      continue;
    }
    PQclear(results[i]);
  }
  return failure;
}

void PostgresConnection::FailQueued(PGresult* r, const Queued& failed) const {
  const std::string what = "running " + failed.shown;
  const std::string state = SqlStateOf(r);
  if (PQstatus(conn_) == CONNECTION_BAD || state.starts_with("08") || state.starts_with("57P") ||
      state.empty()) {
    Fail(r, what);
  }
  // As a statement's own failure is told (Statement::Step).
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
  std::string message = primary != nullptr ? primary : Trimmed(PQerrorMessage(conn_));
  if (detail != nullptr) message += std::string(" (") + detail + ")";
  PQclear(r);
  throw Error(KindOf(state), name_ + ": " + what + ": " + message);
}

void PostgresConnection::Drain() {
  if (queued_.empty()) return;
  CountRoundTrip();
  Queued failed;
  PGresult* r = ReadQueued(failed);
  if (r != nullptr) FailQueued(r, failed);
}

std::vector<PGresult*> PostgresConnection::ReadPipeline(int queries) {
  std::vector<PGresult*> first(static_cast<std::size_t>(queries), nullptr);
  for (int query = 0; query <= queries; ++query) {
    // Each query's results end with a null; the sync ends with its own.
    PGresult* r;
    bool synced = false;
    while ((r = PQgetResult(conn_)) != nullptr) {
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        synced = true;
        break;
      }
      if (query < queries && first[static_cast<std::size_t>(query)] == nullptr) {
        first[static_cast<std::size_t>(query)] = r;
      } else {
        PQclear(r);
      }
    }
    if (synced || PQstatus(conn_) == CONNECTION_BAD) break;
  }
  return first;
}

PGresult* PostgresConnection::RunGuarded(bool prepared, const std::string& sql,
                                         const std::vector<const char*>& values, bool flush) {
  if (flush) {
    FlushBatches();
  } else {
    Settle();
  }
  const int n = static_cast<int>(values.size());
  CountRoundTrip();
  if (!in_transaction()) {
    return prepared ? PQexecPrepared(conn_, sql.c_str(), n, values.data(), nullptr, nullptr, 0)
                    : PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  }
  // SAVEPOINT, the statement and RELEASE in one round trip (libpq's
  // pipeline); on failure the statement's result is kept and the savepoint
  // rolled back to, which makes the transaction usable again.
  PQenterPipelineMode(conn_);
  PQsendQueryParams(conn_, "SAVEPOINT pgksi_guard", 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (prepared) {
    PQsendQueryPrepared(conn_, sql.c_str(), n, values.data(), nullptr, nullptr, 0);
  } else {
    PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  }
  PQsendQueryParams(conn_, "RELEASE SAVEPOINT pgksi_guard", 0, nullptr, nullptr, nullptr,
                    nullptr, 0);
  PQpipelineSync(conn_);
  PGresult* statement = nullptr;
  bool failed = false;
  for (int query = 0; query < 4; ++query) {
    // Each query's result ends with a null; the sync ends with its own.
    PGresult* r;
    while ((r = PQgetResult(conn_)) != nullptr) {
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        query = 4;
        break;
      }
      if (query == 1 && statement == nullptr) {
        statement = r;
        continue;
      }
      if (status == PGRES_FATAL_ERROR && statement == nullptr) {
        statement = r;  // the savepoint itself failed
        continue;
      }
      PQclear(r);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  PQexitPipelineMode(conn_);
  if (statement == nullptr) statement = PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
  const ExecStatusType status = PQresultStatus(statement);
  failed = status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
  if (failed && PQstatus(conn_) == CONNECTION_OK) {
    CountRoundTrip();
    PQclear(PQexec(conn_, "ROLLBACK TO SAVEPOINT pgksi_guard; RELEASE SAVEPOINT pgksi_guard"));
  }
  return statement;
}

CopyBuffer& PostgresConnection::BatchFor(const std::string& table, const std::string& columns) {
  // Looked at for every row: the rows waiting stay below kBatchBytes (and
  // one row) whatever the statements that run between them, so that a run
  // whose other statements are few (the parent of --jobs) does not keep
  // its rows in memory until the commit.
  std::size_t bytes = 0;
  CopyBuffer* same = nullptr;
  for (auto& batch : batches_) {
    bytes += batch->bytes();
    if (batch->table() != table) continue;
    if (batch->columns() != columns) {
      // The same table by other columns: the rows before go first, to keep
      // their order, and the table's buffer takes the new columns.
      FlushBatches();
      batch = std::make_unique<CopyBuffer>(table, columns);
      return *batch;
    }
    same = batch.get();
  }
  if (bytes >= kBatchBytes) FlushBatches(Flush::kCopyAhead);
  if (same != nullptr) return *same;
  return *batches_.emplace_back(std::make_unique<CopyBuffer>(table, columns));
}

bool PostgresConnection::RowsWaiting() const {
  for (const auto& batch : batches_) {
    if (batch->rows() > 0) return true;
  }
  return false;
}

void PostgresConnection::AwaitCopy() {
  if (!copy_ahead_) return;
  copy_ahead_ = false;
  std::string error, state;
  if (CopyBuffer::AwaitSent(conn_, copy_ahead_sent_, error, state)) return;
  FailedCopy(copy_ahead_table_, error, state);
}

void PostgresConnection::FailedCopy(const std::string& table, const std::string& error,
                                    const std::string& state) {
  const std::string what = "storing rows into " + table + ": " + Trimmed(error.c_str());
  for (auto& b : batches_) b->Clear();
  // A signal ended the COPY (CopyBuffer::Send): the transaction is to roll
  // back as at any other interrupt.
  ThrowIfInterrupted();
  if (PQstatus(conn_) == CONNECTION_BAD) {
    Fail(PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR), what);
  }
  if (KindOf(state) == ErrorKind::kLocked) {
    throw Error(ErrorKind::kLocked, name_ + ": " + what);
  }
  throw Error(ErrorKind::kFailure, name_ + ": " + what);
}

void PostgresConnection::FlushBatches(Flush how) {
  // A COPY left ahead is answered first, and tells its refusal.
  AwaitCopy();
  const bool updates = UpdatesWaiting();
  // What was queued was sent before the rows and UPDATEs, and is read
  // first: a COPY cannot run in a pipeline. Commit keeps it only when
  // nothing else is to be sent (kKeepQueued).
  if (how != Flush::kKeepQueued || updates || RowsWaiting()) Drain();
  // The last COPY of a flush that the rows' size called for is left to the
  // server while the run goes on (kCopyAhead): the next flush, statement or
  // commit waits for it first, and tells its refusal. Not with batched
  // UPDATEs waiting, which go after the rows.
  CopyBuffer* last = nullptr;
  for (auto& batch : batches_) {
    if (batch->rows() > 0) last = batch.get();
  }
  // The buffers are kept, emptied, for the rows that follow: their memory
  // is allocated once. A failure discards every row waiting.
  for (auto& batch : batches_) {
    if (batch->rows() == 0) continue;
    std::string error, state;
    if (how == Flush::kCopyAhead && !updates && batch.get() == last) {
      copy_ahead_table_ = batch->table();
      copy_ahead_sent_ = batch->SendAhead(conn_, error, state);
      if (copy_ahead_sent_) {
        copy_ahead_ = true;
        continue;
      }
      // Refused at its start (a lock not granted, say), with what the
      // server said, or while its rows went: its answer is read first.
      CopyBuffer::AwaitSent(conn_, false, error, state);
      FailedCopy(batch->table(), error, state);
    }
    if (batch->Send(conn_, error, state)) continue;
    FailedCopy(batch->table(), error, state);
  }
  FlushUpdates();
}

// ---- Batched UPDATEs --------------------------------------------------------

struct PostgresConnection::UpdateBatch {
  UpdateBatch(const SimpleUpdate& form, std::string temp, const std::string& columns)
      : update(form), rows(std::move(temp), columns) {}
  SimpleUpdate update;
  CopyBuffer rows;  // into the temporary table: the keys, the values, the row's number
};

namespace {

std::string ColumnsOf(const SimpleUpdate& update) {
  std::string columns;
  for (const auto& a : update.where) columns += a.column + ", ";
  for (const auto& a : update.set) columns += a.column + ", ";
  return columns + "pgksi_row";
}

}  // namespace

CopyBuffer& PostgresConnection::UpdateBatchFor(const SimpleUpdate& update) {
  const std::string columns = ColumnsOf(update);
  std::size_t bytes = 0;
  UpdateBatch* same = nullptr;
  bool other_form = false;
  for (auto& batch : update_batches_) {
    bytes += batch->rows.bytes();
    if (!SameNameIgnoringCase(batch->update.table, update.table)) continue;
    if (batch->rows.columns() == columns) {
      same = batch.get();
    } else if (batch->rows.rows() > 0) {
      other_form = true;  // another form's rows of the table go first
    }
  }
  for (auto& batch : batches_) bytes += batch->bytes();
  if (other_form || bytes > kBatchBytes) FlushBatches();
  if (same != nullptr) return same->rows;
  // One temporary table a form, for as long as the session: the columns of
  // the table itself, so that the values read as they would bound.
  const std::string temp = "pgksi_update_" + std::to_string(update_batches_.size() + 1);
  return update_batches_.emplace_back(std::make_unique<UpdateBatch>(update, temp, columns))->rows;
}

bool PostgresConnection::UpdatesWaiting() const {
  for (const auto& batch : update_batches_) {
    if (batch->rows.rows() > 0) return true;
  }
  return false;
}

void PostgresConnection::FlushUpdatesOf(const std::string& table) {
  for (auto& batch : update_batches_) {
    if (batch->rows.rows() > 0 && SameNameIgnoringCase(batch->update.table, table)) {
      return FlushBatches();
    }
  }
}

void PostgresConnection::FlushUpdates() {
  for (auto& batch : update_batches_) {
    if (batch->rows.rows() == 0) continue;
    const SimpleUpdate& u = batch->update;
    const std::string temp = batch->rows.table();
    std::string keys, set, join;
    for (const auto& a : u.where) {
      keys += (keys.empty() ? "" : ", ") + a.column;
      join += (join.empty() ? "" : " AND ") + u.table + "." + a.column + " = u." + a.column;
    }
    for (const auto& a : u.set) {
      set += (set.empty() ? "" : ", ") + a.column + " = u." + a.column;
    }
    auto fail = [&](PGresult* r, const std::string& what) {
      for (auto& b : update_batches_) b->rows.Clear();
      Fail(r, what);
    };
    if (updates_created_.count(temp) == 0) {
      std::string columns = keys;
      for (const auto& a : u.set) columns += ", " + a.column;
      const std::string create = "CREATE TEMPORARY TABLE IF NOT EXISTS " + temp +
                                 " ON COMMIT DELETE ROWS AS SELECT " + columns +
                                 ", 0::int8 AS pgksi_row FROM " + u.table + " WITH NO DATA";
      CountRoundTrip();
      PGresult* r = PQexec(conn_, create.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r, "preparing the changes of " + u.table);
      PQclear(r);
      updates_created_.insert(temp);
      if (in_transaction()) updates_created_now_.insert(temp);
    }
    std::string error, state;
    CountRoundTrip(2);
    if (!batch->rows.Send(conn_, error, state)) {
      for (auto& b : update_batches_) b->rows.Clear();
      const std::string what = "changing rows of " + u.table + ": " + Trimmed(error.c_str());
      if (PQstatus(conn_) == CONNECTION_BAD) {
        Fail(PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR), what);
      }
      throw Error(KindOf(state) == ErrorKind::kLocked ? ErrorKind::kLocked : ErrorKind::kFailure,
                  name_ + ": " + what);
    }
    // Each row by its key, through the table's index: the rows are a batch
    // and the table may be large, so the plan neither hashes nor sorts the
    // table (the planner, which knows nothing of the temporary table, would
    // read all of it at every batch); the settings are as they were after.
    // The last row of a key is the one that stays. The names are the
    // statement's own, letters, digits and '_' (store/simple_insert.h).
    const std::string sql =
        "DO $pgksi$ DECLARE h text := current_setting('enable_hashjoin'); "
        "m text := current_setting('enable_mergejoin'); BEGIN "
        "PERFORM set_config('enable_hashjoin', 'off', true); "
        "PERFORM set_config('enable_mergejoin', 'off', true); "
        "UPDATE " + u.table + " SET " + set + " FROM (SELECT DISTINCT ON (" + keys + ") * FROM " +
        temp + " ORDER BY " + keys + ", pgksi_row DESC) u WHERE " + join + "; "
        "PERFORM set_config('enable_hashjoin', h, true); "
        "PERFORM set_config('enable_mergejoin', m, true); END $pgksi$; TRUNCATE " + temp;
    CountRoundTrip();
    PGresult* r = PQexec(conn_, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r, "changing rows of " + u.table);
    PQclear(r);
  }
}

void PostgresConnection::Begin(Transaction::Kind kind) {
  FlushBatches();
  std::string sql;
  switch (kind) {
    case Transaction::Kind::kRead:
      sql = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
      // The name is the server's own, checked by ReadInSnapshot.
      if (!read_snapshot_.empty()) sql += "; SET TRANSACTION SNAPSHOT '" + read_snapshot_ + "'";
      break;
    // Writers read committed, whatever the server's default: a statement
    // after a lock reads what the lock's last holder committed, and the
    // guards of the references of rows in bulk (reference_checks.cc) read
    // the latest commits.
    case Transaction::Kind::kWrite:
      sql = std::string("BEGIN ISOLATION LEVEL READ COMMITTED; SELECT pg_advisory_xact_lock(") +
            kPostgresWriteLockKey + ")";
      break;
    case Transaction::Kind::kWriteShared:
      sql = std::string(
                "BEGIN ISOLATION LEVEL READ COMMITTED; SELECT pg_advisory_xact_lock_shared(") +
            kPostgresWriteLockKey + ")";
      break;
  }
  CountRoundTrip();
  PGresult* r = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    Rollback();
    Fail(r, "beginning a transaction");
  }
  PQclear(r);
}

void PostgresConnection::TakeNamedLock(std::string_view name) {
  FlushBatches();
  // The keys are numbers made here: no text of the name reaches the SQL.
  const std::string sql = std::string("SELECT pg_advisory_xact_lock(") + kNamedLockClass + ", " +
                          std::to_string(NamedLockKey(name)) + ")";
  CountRoundTrip();
  PGresult* r = PQexec(conn_, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    Fail(r, "waiting for the lock of " + std::string(name));
  }
  PQclear(r);
}

void PostgresConnection::Commit(Transaction::Kind kind) {
  commit_reply_lost_ = false;
  // On failure the Transaction rolls back; COMMIT was not sent. The
  // statements queued go with the COMMIT, in its round trip.
  FlushBatches(Flush::kKeepQueued);
  // The last point at which a signal rolls the work back (base/interrupt.h):
  // once COMMIT is sent, the server may have stored it, reply or not.
  if (kind != Transaction::Kind::kRead) ThrowIfInterrupted();
  CountRoundTrip();
  PGresult* r = nullptr;
  if (queued_.empty()) {
    r = PQexec(conn_, "COMMIT");
  } else {
    // A statement before it that fails leaves the COMMIT undone (the
    // pipeline is aborted): the transaction is to roll back. A connection
    // lost meanwhile may have taken the COMMIT with it, as below.
    PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
    queued_.push_back({"COMMIT", "", /*commit=*/true});
    Queued failed;
    PGresult* committed = nullptr;
    PGresult* failure = ReadQueued(failed, &committed);
    if (failure != nullptr) {
      const std::string state = SqlStateOf(failure);
      const bool lost = PQstatus(conn_) == CONNECTION_BAD || state.starts_with("08") ||
                        state.starts_with("57P");
      if (!lost && !failed.commit) FailQueued(failure, failed);
      r = failure;
    } else {
      r = committed != nullptr ? committed : PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
    }
  }
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    const std::string state = SqlStateOf(r);
    if (PQstatus(conn_) == CONNECTION_BAD || state.starts_with("08") ||
        state.starts_with("57P")) {
      // The COMMIT left, or was on its way: the server may have committed.
      // Transaction::Commit finds out (FindCommit).
      std::string detail = Trimmed(r != nullptr ? PQresultErrorMessage(r) : nullptr);
      PQclear(r);
      if (detail.empty()) detail = Trimmed(PQerrorMessage(conn_));
      commit_reply_lost_ = true;
      throw Error(ErrorKind::kFailure, name_ +
                                           ": the connection to the server was lost while "
                                           "committing (" +
                                           OneLine(detail) + ")");
    }
    Fail(r, "committing");
  }
  // A transaction in which a statement failed ends with ROLLBACK, however
  // it is ended.
  const bool committed = std::strcmp(PQcmdStatus(r), "COMMIT") == 0;
  PQclear(r);
  // The tables of batched UPDATEs made in it stay with the session; a
  // transaction not committed leaves them to Rollback to forget.
  if (committed) updates_created_now_.clear();
  if (!committed) {
    throw Error(ErrorKind::kFailure,
                name_ + ": a statement of the transaction had failed, so the server rolled it "
                        "back at the commit: nothing was stored");
  }
}

PGconn* PostgresConnection::ReleaseHandle() {
  PGconn* conn = conn_;
  conn_ = nullptr;
  return conn;
}

void PostgresConnection::Adopt(std::unique_ptr<PostgresConnection> fresh) {
  batches_.clear();
  queued_.clear();
  copy_ahead_ = false;  // its session is gone
  // So are the session's temporary tables of batched UPDATEs.
  for (auto& batch : update_batches_) batch->rows.Clear();
  updates_created_.clear();
  updates_created_now_.clear();
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = fresh->ReleaseHandle();
  backend_pid_ = PQbackendPID(conn_);
  // The lost session's prepared statements, under the same names: the key
  // holds the parameter types, then "\n" and the statement.
  for (const auto& [key, name] : prepared_) {
    const std::size_t newline = key.find('\n');
    const std::string sql = key.substr(newline + 1);
    std::vector<Oid> oids;
    for (std::size_t at = 0; at < newline;) {
      const std::size_t comma = key.find(',', at);
      oids.push_back(static_cast<Oid>(std::strtoul(key.c_str() + at, nullptr, 10)));
      at = comma + 1;
    }
    PGresult* r = PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(oids.size()),
                            oids.empty() ? nullptr : oids.data());
    const std::string state = SqlStateOf(r);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && (state == "42P18" || state == "42P08")) {
      PQclear(r);  // as Prepared does: an untyped NULL is a host text
      for (Oid& oid : oids) {
        if (oid == 0) oid = 1042;
      }
      r = PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(oids.size()),
                    oids.data());
    }
    // A statement that does not prepare fails when its cursor runs it.
    PQclear(r);
  }
}

void PostgresConnection::DiscardWaiting() {
  // A COPY left to the server is waited for, whatever it says.
  if (copy_ahead_) {
    copy_ahead_ = false;
    std::string error, state;
    CopyBuffer::AwaitSent(conn_, copy_ahead_sent_, error, state);
  }
  for (auto& batch : batches_) batch->Clear();
  if (!queued_.empty() && conn_ != nullptr) {
    // Their replies are read and let go.
    CountRoundTrip();
    Queued failed;
    PQclear(ReadQueued(failed));
  }
  // The batched UPDATEs' rows go; each form keeps its temporary table's
  // name, which the session may hold from an earlier transaction.
  for (auto& batch : update_batches_) batch->rows.Clear();
}

void PostgresConnection::Rollback() {
  // The transaction rolls back: nothing of it waits any more.
  DiscardWaiting();
  batches_.clear();
  // Tables of batched UPDATEs made in the transaction are gone with it.
  for (const std::string& table : updates_created_now_) updates_created_.erase(table);
  updates_created_now_.clear();
  if (conn_ != nullptr && PQtransactionStatus(conn_) != PQTRANS_IDLE &&
      PQstatus(conn_) == CONNECTION_OK) {
    CountRoundTrip();
    PQclear(PQexec(conn_, "ROLLBACK"));
  }
}

std::string PostgresConnection::ServerRole() {
  if (!server_role_.empty()) return server_role_;
  FlushBatches();
  CountRoundTrip();
  PGresult* r = PQexec(conn_, "SELECT current_user");
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) Fail(r, "reading current_user");
  server_role_ = PQgetvalue(r, 0, 0);
  PQclear(r);
  return server_role_;
}

std::string PostgresConnection::ExportSnapshot() {
  FlushBatches();
  CountRoundTrip();
  PGresult* r = PQexec(conn_, "SELECT pg_export_snapshot()");
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
    Fail(r, "exporting the transaction's snapshot");
  }
  std::string name = PQgetvalue(r, 0, 0);
  PQclear(r);
  return name;
}

void PostgresConnection::ReadInSnapshot(const std::string& name) {
  // A server's snapshot names are hexadecimal numbers and dashes; nothing
  // else reaches the statement that names it.
  const bool plain = !name.empty() && name.size() < 64 &&
                     name.find_first_not_of("0123456789ABCDEFabcdef-") == std::string::npos;
  if (!plain) {
    throw Error(ErrorKind::kFailure,
                name_ + ": " + Quoted(name) + " is not the name of a server's snapshot");
  }
  read_snapshot_ = name;
}

std::unique_ptr<LedgerReader> PostgresConnection::OpenLedger(LedgerMode mode) {
  return std::make_unique<PostgresLedger>(*this, mode);
}

std::string PostgresConnection::SchemaSql() const {
  std::string sql;
  for (const Table& table : Tables()) sql += TableSql(table);
  return sql + PostgresReferenceChecksSql();
}

std::string PostgresConnection::UpgradeStepSql(int version) const {
  if (version == 7) return PostgresDropRowReferencesSql() + PostgresReferenceChecksSql();
  return {};
}

std::string PostgresConnection::TableSql(const Table& table) const {
  return PostgresTableSql(table);
}

std::string PostgresConnection::AddColumnSql(const Table& table, const Column& column) const {
  return std::string("ALTER TABLE ") + table.name + " ADD COLUMN " + PostgresColumnSql(column) +
         ";\n";
}

// ---- Opening -----------------------------------------------------------------

namespace {

// Connects to the database that `name` names, refusing a password in it.
// `connect_timeout_s`, when not 0, bounds each attempt to reach a server
// unless the text or PGCONNECT_TIMEOUT says otherwise.
//
// `first`, when given, is a query sent with the session's settings in the
// same round trip; `*first_result` gets its result (owned by the caller).
std::unique_ptr<PostgresConnection> Connect(const std::string& name, int busy_timeout_ms,
                                            int connect_timeout_s = 0,
                                            const char* first = nullptr,
                                            PGresult** first_result = nullptr) {
  // Read by libpq's parser before anything connects: refuses a password.
  const ConnectionText text = ReadConnectionText(name);
  const std::string shown = text.Shown();
  // The text's own keywords as libpq read them; UTF-8 always, whatever the
  // text says.
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : text.given()) {
    if (key == "client_encoding") continue;
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back("client_encoding");
  values.push_back("UTF8");
  // That a peer is gone is found out within seconds (liveness.h).
  auto liveness = ClientLiveness(text);
  if (connect_timeout_s > 0) {
    for (auto& [key, value] : liveness) {
      if (key == "connect_timeout") value = std::to_string(connect_timeout_s);
    }
  }
  for (const auto& [key, value] : liveness) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  if (text.Value("fallback_application_name") == nullptr) {
    keys.push_back("fallback_application_name");
    values.push_back("pgksi");
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  CountRoundTrip();  // the start-up (and a password's exchange): counted as one
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/0);
  if (conn == nullptr) throw Error(ErrorKind::kFailure, shown + ": out of memory");
  auto c = std::make_unique<PostgresConnection>(conn, shown, busy_timeout_ms);
  c->set_connect_text(name);
  // The server's notices ("table does not exist, skipping") are not the
  // user's business: the engine reports what matters as its own messages.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string message = Trimmed(PQerrorMessage(conn));
    if (PQconnectionNeedsPassword(conn) || Contains(message, "password authentication failed") ||
        Contains(message, "no password supplied")) {
      throw Error(ErrorKind::kBadInput,
                  shown + ": the server refused the login: " + message +
                      " (the password comes from PGPASSWORD, PGPASSFILE or ~/.pgpass)");
    }
    if (Contains(message, "database") && Contains(message, "does not exist")) {
      throw Error(ErrorKind::kMissing,
                  shown + ": no such database on the server (" + message +
                      "); its administrator makes it with createdb, then pgksi demo or "
                      "pgksi import fills it");
    }
    if (Contains(message, "role") && Contains(message, "does not exist")) {
      throw Error(ErrorKind::kBadInput, shown + ": the server refused the login: " + message);
    }
    throw Error(ErrorKind::kFailure, shown + ": cannot connect to the server: " + message);
  }
  const char* encoding = PQparameterStatus(conn, "server_encoding");
  const std::string server_encoding = encoding != nullptr ? encoding : "";
  if (server_encoding != "UTF8" && server_encoding != "LATIN1") {
    throw Error(ErrorKind::kBadInput,
                shown + ": the database's encoding is " + server_encoding +
                    ", which cannot hold every ISO 8859-1 text of the payroll; make it with "
                    "ENCODING 'UTF8'");
  }
  const std::string settings = "SET lock_timeout = " + std::to_string(busy_timeout_ms) +
                               "; SET standard_conforming_strings = on; SET extra_float_digits = 3";
  // The session's own liveness settings go in the same round trip; a server
  // that refuses one of them (too old, or a platform without it) is given
  // each alone and keeps its own for those it refuses.
  // The statements of one query run as one transaction: when any fails,
  // none is kept, and they are given again one by one, then `first` alone.
  CountRoundTrip();
  PGresult* r = PQexec(conn, (ServerLivenessSql(text) + settings +
                              (first != nullptr ? std::string("; ") + first : std::string()))
                                 .c_str());
  const ExecStatusType status = PQresultStatus(r);
  const bool set = first != nullptr ? status == PGRES_TUPLES_OK : status == PGRES_COMMAND_OK;
  if (set && first_result != nullptr) {
    *first_result = r;
  } else {
    PQclear(r);
  }
  if (!set) {
    if (PQstatus(conn) != CONNECTION_OK) c->FailConnection("setting up the session");
    c->Exec(settings);
    for (const std::string& statement : ServerLivenessStatements(text)) {
      PQclear(PQexec(conn, statement.c_str()));
    }
    if (PQstatus(conn) != CONNECTION_OK) c->FailConnection("setting up the session");
    if (first != nullptr) {
      CountRoundTrip();
      *first_result = PQexec(conn, first);
    }
  }
  return c;
}

// Whether the transaction whose COMMIT_LOG row is `marker` committed, asked
// of the server that `conn` (outside a transaction) reaches; kUnknown with
// `why` when this server cannot tell. Leaves no transaction open.
//
// `lost_pid` is the lost session's server process: until it has ended, the
// statements it was sent may still be ahead of it (the statements queued
// before the COMMIT, the marker's insert among them, behind one that waits
// for a lock), so the marker's absence tells nothing yet. It is waited for,
// as long as a lock is; a process of that number that outlives the wait
// (that session, or another one of the same role on a server reached after
// a failover) leaves the outcome unknown.
CommitOutcome LookUpCommit(PGconn* conn, const std::string& marker, int busy_timeout_ms,
                           int lost_pid, std::string& why) {
  auto run = [conn](const char* sql, const char* param) {
    return param == nullptr
               ? PQexec(conn, sql)
               : PQexecParams(conn, sql, 1, nullptr, &param, nullptr, nullptr, 0);
  };
  auto failure = [conn](PGresult* r) {
    std::string text = Trimmed(r != nullptr ? PQresultErrorMessage(r) : nullptr);
    if (text.empty()) text = Trimmed(PQerrorMessage(conn));
    return OneLine(text);
  };
  if (lost_pid != 0) {
    const std::string pid = std::to_string(lost_pid);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::max(busy_timeout_ms, 1000));
    for (;;) {
      PGresult* alive = run(
          "SELECT 1 FROM pg_catalog.pg_stat_activity WHERE pid = $1::int4 AND "
          "usename = current_user AND datname = current_database()",
          pid.c_str());
      if (PQresultStatus(alive) != PGRES_TUPLES_OK) {
        why = failure(alive);
        PQclear(alive);
        return CommitOutcome::kUnknown;
      }
      const bool running = PQntuples(alive) > 0;
      PQclear(alive);
      if (!running) break;
      if (std::chrono::steady_clock::now() > until) {
        why = "the lost connection's session was still at work on the server after " +
              std::to_string(std::max(busy_timeout_ms, 1000)) + " ms";
        return CommitOutcome::kUnknown;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  PQclear(run("BEGIN", nullptr));
  // Waits while the lost session's transaction, which inserted the same
  // key, is still open here; then finds the key (it committed) or takes it
  // (it rolled back, or never reached this server).
  PGresult* r = run(
      "INSERT INTO COMMIT_LOG (ID, COMMAND, COMMITTED, BY_USER) VALUES ($1, '', '', '') "
      "ON CONFLICT (ID) DO NOTHING",
      marker.c_str());
  const std::string state = SqlStateOf(r);
  if (PQresultStatus(r) == PGRES_COMMAND_OK) {
    const bool found = std::strcmp(PQcmdTuples(r), "0") == 0;
    PQclear(r);
    PQclear(run("ROLLBACK", nullptr));
    return found ? CommitOutcome::kStored : CommitOutcome::kNotStored;
  }
  why = failure(r);
  PQclear(r);
  PQclear(run("ROLLBACK", nullptr));
  if (state == "55P03") {
    why = "the lost connection's transaction was still open on the server after " +
          std::to_string(busy_timeout_ms) + " ms";
  } else if (state == "25006") {
    // A standby: what it holds is committed; what it does not hold may be
    // yet to come.
    r = run("SELECT 1 FROM COMMIT_LOG WHERE ID = $1", marker.c_str());
    const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
    PQclear(r);
    if (found) return CommitOutcome::kStored;
    why = "the server reached only reads (a standby), and does not hold the transaction";
  }
  return CommitOutcome::kUnknown;
}

}  // namespace

CommitOutcome PostgresConnection::FindCommit(const std::string& marker, std::string& why) {
  commit_reply_lost_ = false;
  // About 7.5 s in all, long enough for a standby to be promoted in a quick
  // failover; each try to reach a server bounded too.
  constexpr int kPauseMs[] = {0, 500, 1000, 2000, 4000};
  constexpr int kConnectTimeoutS = 5;
  for (int pause : kPauseMs) {
    if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    std::unique_ptr<PostgresConnection> fresh;
    try {
      fresh = Connect(connect_text_, busy_timeout_ms_, kConnectTimeoutS);
    } catch (const Error& e) {
      why = OneLine(e.what());
      continue;
    } catch (const std::bad_alloc&) {
      why = "out of memory";
      continue;
    }
    const CommitOutcome outcome =
        LookUpCommit(fresh->handle(), marker, busy_timeout_ms_, backend_pid_, why);
    if (outcome == CommitOutcome::kUnknown) continue;
    Adopt(std::move(fresh));
    return outcome;
  }
  int waited_ms = 0;
  for (int pause : kPauseMs) waited_ms += pause;
  why += "; tried " + std::to_string(std::size(kPauseMs)) + " times over " +
         std::to_string(waited_ms / 1000.0).substr(0, 3) + " s";
  return CommitOutcome::kUnknown;
}

std::unique_ptr<Connection> OpenPostgresConnection(const std::string& name,
                                                   const OpenOptions& options) {
  // The schema and its version are read in the session's first round trip,
  // and the server's role, which the audit of every write names (the row
  // whose NOMBRE is NULL).
  PGresult* r = nullptr;
  std::unique_ptr<PostgresConnection> c =
      Connect(name, options.busy_timeout_ms, 0,
              "SELECT NOMBRE, VALOR FROM META WHERE NOMBRE IN ('schema', 'version') "
              "UNION ALL SELECT NULL, CAST(current_user AS bpchar)",
              &r);
  const std::string& shown = c->path();
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    if (SqlStateOf(r) == "42P01") {
      PQclear(r);
      throw Error(ErrorKind::kOtherSchema,
                  shown + " is not a payroll database: it has no META table (pgksi demo "
                          "--schema-only makes the payroll's tables in an empty database)");
    }
    c->Fail(r, "reading META");
  }
  std::string schema, version;
  for (int i = 0; i < PQntuples(r); ++i) {
    if (PQgetisnull(r, i, 0)) {
      c->set_server_role(PQgetvalue(r, i, 1));
      continue;
    }
    const std::string_view key = TrimTrailingBlanks(PQgetvalue(r, i, 0));
    if (key == "schema") schema = PQgetvalue(r, i, 1);
    if (key == "version") version = PQgetvalue(r, i, 1);
  }
  PQclear(r);
  const int known = KnownSchemaVersion(shown, schema, version);
  c->set_schema_version(known);
  return c;
}

std::unique_ptr<Connection> CreatePostgresDatabase(const std::string& name, int busy_timeout_ms,
                                                   bool replace) {
  std::unique_ptr<PostgresConnection> c = Connect(name, busy_timeout_ms);
  if (replace) return c;
  CountRoundTrip();
  PGresult* r = PQexec(c->handle(),
                       "SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = "
                       "current_schema()");
  if (PQresultStatus(r) != PGRES_TUPLES_OK) c->Fail(r, "looking for tables");
  const long long tables = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
  PQclear(r);
  if (tables != 0) {
    throw Error(ErrorKind::kBadInput,
                c->path() + " already holds tables; a new payroll database is made only in a "
                            "database without tables (--force replaces the payroll's own)");
  }
  return c;
}

}  // namespace pgksi::payroll
