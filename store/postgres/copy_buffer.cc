/*
 * Builds rows as lines of COPY's text format in one string and sends them to the server in a
 * single COPY. The Add methods append fields through Separate, EndRow closes the line, and Send
 * streams the string in pieces and then empties the buffer, whether or not the server took the
 * rows. Rows share that one string, so each must be closed by EndRow before the next begins or
 * Send is called.
 */
#include "store/postgres/copy_buffer.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>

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
  error.clear();
  sqlstate.clear();
  const std::string sql = "COPY " + table_ + " (" + columns_ + ") FROM STDIN";
  PGresult* start = PQexec(conn, sql.c_str());
  if (PQresultStatus(start) != PGRES_COPY_IN) {
    Note(start, error, sqlstate);
    PQclear(start);
    Clear();
    return false;
  }
  PQclear(start);
  bool sent = true;
  // COPY data of any size goes in pieces that libpq takes one by one.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < data_.size() && sent; at += kPiece) {
    // Pieces may cut a row anywhere, since COPY ignores message boundaries; 2.5 MiB goes as 1, 1
    // and 0.5 MiB.
    const std::size_t n = std::min(kPiece, data_.size() - at);
    sent = PQputCopyData(conn, data_.data() + at, static_cast<int>(n)) == 1;
  }
  // A non-null message makes the server fail the COPY, so a partly sent buffer is not stored.
  if (PQputCopyEnd(conn, sent ? nullptr : "the rows could not be sent") != 1) sent = false;
  bool ok = sent;
  // The connection takes no new command until PQgetResult has returned null, so the loop goes on
  // after an error.
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      ok = false;
      Note(r, error, sqlstate);
    }
    PQclear(r);
  }
  if (!sent && error.empty()) error = PQerrorMessage(conn);
  Clear();
  return ok;
}

}  // namespace pgksi::payroll
