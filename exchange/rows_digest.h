// exchange/rows_digest.h: the SHA-256 of a CSV file's rows as read.
//
// What an import's log keeps of the file it imported (exchange/import.h):
// the columns as the header named them (by their names in the table, so
// that the header's case does not count) and every record's fields as
// read, each decoded to UTF-8. So the same rows digest the same whatever
// their line endings, quoting, delimiter or encoding; what a field holds
// is told exactly: its bytes, its length, and for an empty one whether it
// was quoted (the empty text, not the column's default).
#ifndef PGKSI_EXCHANGE_ROWS_DIGEST_H_
#define PGKSI_EXCHANGE_ROWS_DIGEST_H_

#include <string>
#include <string_view>

#include "exchange/csv.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace pgksi::payroll {

class RowsDigest {
 public:
  // Throws Error(kFailure) when the digest cannot be begun.
  RowsDigest();
  ~RowsDigest();
  RowsDigest(const RowsDigest&) = delete;
  RowsDigest& operator=(const RowsDigest&) = delete;

  // Adds the name of one column of the header, in the header's order.
  void AddColumn(std::string_view name);
  // Adds one record of the file, decoded.
  void AddRecord(const CsvRecord& record);

  // The digest of what was added, as 64 lower-case hexadecimal digits; the
  // same again when asked again, and nothing may be added after it. Throws
  // Error(kFailure).
  std::string Hex();

 private:
  void Add(char tag, std::string_view bytes);
  void Flush();

  EVP_MD_CTX* context_;
  // What is added, gathered in pieces of some KiB: one update of the
  // digest for each field of a large file would cost more than the digest.
  std::string pending_;
  std::string hex_;  // once finished
};

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_ROWS_DIGEST_H_
