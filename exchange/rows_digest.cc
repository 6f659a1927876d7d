/*
 * Feeds column names and decoded CSV records into one SHA-256 and gives it as hex. Each add goes
 * through Add, which frames the bytes into a pending buffer, and Flush hands that buffer to
 * OpenSSL once it is large enough. Hex sends the remainder and closes the digest, so it must come
 * after the last add.
 */
#include "exchange/rows_digest.h"

#include <openssl/evp.h>

#include <cstdint>

#include "base/error.h"

namespace pgksi::payroll {
namespace {

constexpr std::size_t kPiece = 16 << 10;

}  // namespace

RowsDigest::RowsDigest() : context_(EVP_MD_CTX_new()) {
  // A destructor does not run for an object whose constructor throws, so the context is freed here
  // first; freeing null does nothing.
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw Error(ErrorKind::kFailure, "the SHA-256 digest of the rows cannot be begun");
  }
}

RowsDigest::~RowsDigest() { EVP_MD_CTX_free(context_); }

// Each part is its tag, its length in 8 bytes (least significant first) and
// its bytes, so that no two sequences of parts give the same input.
void RowsDigest::Add(char tag, std::string_view bytes) {
  char head[9];
  head[0] = tag;
  std::uint64_t length = bytes.size();
  // The text "abc" under tag F becomes F, 3, seven zero bytes, then abc: 12 bytes in all.
  for (int i = 1; i < 9; ++i, length >>= 8) head[i] = static_cast<char>(length & 0xFF);
  pending_.append(head, sizeof head);
  pending_.append(bytes);
  if (pending_.size() >= kPiece) Flush();
}

void RowsDigest::Flush() {
  EVP_DigestUpdate(context_, pending_.data(), pending_.size());
  pending_.clear();
}

void RowsDigest::AddColumn(std::string_view name) { Add('C', name); }

void RowsDigest::AddRecord(const CsvRecord& record) {
  // An empty R part opens each record, so the records (a, b), (c) and (a), (b, c) digest
  // differently.
  Add('R', {});
  for (const CsvField& field : record) {
    Add(field.text.empty() && field.quoted ? 'Q' : 'F', field.text);
  }
}

std::string RowsDigest::Hex() {
  if (!hex_.empty()) return hex_;
  Flush();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_, digest, &size) != 1) {
    throw Error(ErrorKind::kFailure, "the SHA-256 digest of the rows cannot be finished");
  }
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    hex_ += kHex[digest[i] >> 4];
    hex_ += kHex[digest[i] & 0xF];
  }
  return hex_;
}

}  // namespace pgksi::payroll
