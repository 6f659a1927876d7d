#include "store/postgres/copy_buffer.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>

#include "base/interrupt.h"
#include "store/round_trips.h"

namespace pgksi::payroll {

// The flag decides whether a tab is due, not the last byte of data_, so an empty text as first
// field is still followed by its separator.
void CopyBuffer::Separate() {
  if (row_open_) data_.push_back('\t');
  row_open_ = true;
}

// Unescaped, a tab would split the field, a line feed would end the row, and a text of backslash
// and N would read as NULL.
void CopyBuffer::AddText(std::string_view text) {
  Separate();
  for (char c : text) {
    switch (c) {
      case '\\':
        data_ += "\\\\";
        break;
      case '\t':
        data_ += "\\t";
        break;
      case '\n':
        data_ += "\\n";
        break;
      case '\r':
        data_ += "\\r";
        break;
      default:
        data_.push_back(c);
    }
  }
}

void CopyBuffer::AddReal(double value) {
  Separate();
  if (std::isnan(value)) {
    data_ += "NaN";
  } else if (std::isinf(value)) {
    data_ += value > 0 ? "Infinity" : "-Infinity";
  } else {
    // The shortest text that reads back as the same double.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    data_.append(buf, end);
  }
}

void CopyBuffer::AddInt(std::int64_t value) {
  Separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  data_.append(buf, end);
}

void CopyBuffer::AddNull() {
  Separate();
  data_ += "\\N";
}

void CopyBuffer::EndRow() {
  data_.push_back('\n');
  row_open_ = false;
  ++rows_;
}

void CopyBuffer::Clear() {
  data_.clear();
  rows_ = 0;
  row_open_ = false;
}

namespace {

// Keeps the first error only, as later results may merely follow from it.
void Note(const PGresult* r, std::string& error, std::string& sqlstate) {
  if (!error.empty()) return;
  error = PQresultErrorMessage(r);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  sqlstate = state != nullptr ? state : "";
}

}  // namespace

bool CopyBuffer::Send(PGconn* conn, std::string& error, std::string& sqlstate) {
  const bool sent = SendAhead(conn, error, sqlstate);
  return AwaitSent(conn, sent, error, sqlstate);
}

bool CopyBuffer::SendAhead(PGconn* conn, std::string& error, std::string& sqlstate) {
  error.clear();
  sqlstate.clear();
  if (InterruptSignal() != 0) {
    error = "interrupted before the rows were sent";
    Clear();
    return false;
  }
  const std::string sql = "COPY " + table_ + " (" + columns_ + ") FROM STDIN";
  // COPY's start is a round trip, its end another.
  CountRoundTrip(2);
  PGresult* start = PQexec(conn, sql.c_str());
  if (PQresultStatus(start) != PGRES_COPY_IN) {
    Note(start, error, sqlstate);
    PQclear(start);
    Clear();
    return false;
  }
  PQclear(start);
  // The data goes in pieces that libpq takes one by one; each waits while
  // the server takes in the one before, so a signal noted meanwhile is seen
  // within a piece, and ends the COPY: the server then refuses the rows,
  // and the transaction is left to roll back.
  const char* refusal = nullptr;
  for (std::size_t at = 0; at < data_.size() && refusal == nullptr; at += kPieceBytes) {
    if (InterruptSignal() != 0) {
      refusal = "interrupted";
      break;
    }
    const std::size_t n = std::min(kPieceBytes, data_.size() - at);
    if (PQputCopyData(conn, data_.data() + at, static_cast<int>(n)) != 1) {
      refusal = "the rows could not be sent";
    }
  }
  bool sent = refusal == nullptr;
  if (PQputCopyEnd(conn, refusal) != 1) sent = false;
  Clear();
  return sent;
}

bool CopyBuffer::AwaitSent(PGconn* conn, bool sent, std::string& error, std::string& sqlstate) {
  bool ok = sent;
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      ok = false;
      Note(r, error, sqlstate);
    }
    PQclear(r);
  }
  if (!sent && error.empty()) error = PQerrorMessage(conn);
  return ok;
}

}  // namespace pgksi::payroll
