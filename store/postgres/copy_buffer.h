// store/postgres/copy_buffer.h: rows of one table waiting to be sent by COPY.
//
// A batched statement (Statement::kBatched) of the form
//   INSERT INTO T (C1, ..., Cn) VALUES (?1, ..., ?n)
// adds each run's values to the buffer of T as one line of COPY's text
// format, instead of running the INSERT. The connection sends the buffer
// with one COPY T (C1, ..., Cn) FROM STDIN when it is large, before any other
// statement runs and before the commit; the server then checks every row as
// the INSERT would have (types, keys, references, CHECKs).
#ifndef PGKSI_STORE_POSTGRES_COPY_BUFFER_H_
#define PGKSI_STORE_POSTGRES_COPY_BUFFER_H_

#include <cstdint>
#include <string>
#include <string_view>

typedef struct pg_conn PGconn;

namespace pgksi::payroll {

class CopyBuffer {
 public:
  // The rows go to libpq this many bytes at a time.
  static constexpr std::size_t kPieceBytes = 256 << 10;

  CopyBuffer(std::string table, std::string columns)
      : table_(std::move(table)), columns_(std::move(columns)) {}

  const std::string& table() const { return table_; }
  const std::string& columns() const { return columns_; }
  std::size_t rows() const { return rows_; }
  std::size_t bytes() const { return data_.size(); }

  // The values of one row, in the order of the columns.
  void AddText(std::string_view text);
  void AddReal(double value);
  void AddInt(std::int64_t value);
  void AddNull();
  void EndRow();

  // Sends the rows and empties the buffer. False with `error` (the server's
  // message) and `sqlstate` (empty when the connection itself failed) set
  // when they were refused, and when a signal was noted (base/interrupt.h)
  // before or while they were sent: the COPY is then ended as failed, so
  // that the server stores none of them.
  bool Send(PGconn* conn, std::string& error, std::string& sqlstate);
  // Send in two halves: SendAhead sends the rows and the end of the COPY
  // and empties the buffer, without waiting for the server to store them;
  // AwaitSent (with what SendAhead returned) waits for its answer, and must
  // come before anything else is sent on `conn`. Together they are Send.
  bool SendAhead(PGconn* conn, std::string& error, std::string& sqlstate);
  static bool AwaitSent(PGconn* conn, bool sent, std::string& error, std::string& sqlstate);
  void Clear();

 private:
  void Separate();

  std::string table_;
  std::string columns_;
  std::string data_;
  std::size_t rows_ = 0;
  bool row_open_ = false;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_POSTGRES_COPY_BUFFER_H_
