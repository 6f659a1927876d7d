/*
 * Makes, stores, lists, revokes and checks the tokens of users. AddToken draws a token, stores
 * only its SHA-256 with the name and role, and returns the text, which cannot be read back from
 * the table later. Authenticate hashes what a caller presents and looks for that hash among the
 * rows not revoked. Adding and revoking run inside Audited and record the audit entry in the
 * transaction of the change, so the change is not committed without it.
 */
#include "commands/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <string>

#include "base/error.h"
#include "base/values.h"
#include "input/validate.h"
#include "store/actor.h"
#include "store/audit.h"
#include "store/database.h"

namespace pgksi::payroll {
namespace {


constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxNameLength = 64;
// SHA-256 gives 32 bytes, at two hex digits each.
constexpr std::size_t kHashDigits = 64;

// Writes six bits at a time, highest first; `held` counts the bits not written yet. The byte 0xFF
// gives 63, "_", and leaves two bits, which the last step shifts left by 4 to 48, "w": the result
// is "_w", without "=" padding.
std::string Base64Url(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // At most 12 low bits are still wanted here, so what the shift pushes out of the 32-bit word
    // was written before.
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kDigits[(bits >> held) & 0x3f];
    }
  }
  if (held > 0) out += kDigits[(bits << (6 - held)) & 0x3f];
  return out;
}

// True when `token` has the form NewToken gives: 43 URL-safe base64 digits.
bool TokenShaped(std::string_view token) {
  // The bits rounded up to whole digits: (32 * 8 + 5) / 6 = 261 / 6 = 43.
  if (token.size() != (kTokenBytes * 8 + 5) / 6) return false;
  for (char c : token) {
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!digit) return false;
  }
  return true;
}

void CheckName(const std::string& name) {
  if (const std::string problem = UserNameProblem(name); !problem.empty()) {
    throw Error(ErrorKind::kBadInput, "user " + Quoted(name) + ": " + problem);
  }
}

}  // namespace

// Returns the first problem found, or "" for a good name. The length is counted in bytes.
std::string UserNameProblem(std::string_view name) {
  if (name.empty()) return "a user's name is not empty";
  if (name.size() > kMaxNameLength) {
    return "a user's name has at most " + std::to_string(kMaxNameLength) + " characters";
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Plain ASCII ranges are used, so accented letters are refused. The three signs may not come
    // first: "a.b" passes, "-a" does not.
    if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-'))) {
      return "a user's name holds letters, digits and . _ - only, and begins with a letter or "
             "digit";
    }
  }
  return "";
}

std::string NewToken() {
  std::array<unsigned char, kTokenBytes> bytes{};
  // Any result but 1 means the bytes are not random, and they must not become a token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw Error(ErrorKind::kFailure, "the random generator of OpenSSL failed; no token was made");
  }
  std::string token = Base64Url(bytes.data(), bytes.size());
  // Wipes the raw bytes with a call the compiler does not drop, as it may drop a memset of a dying
  // array.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

// Equal tokens give equal hashes, which is what lets Authenticate find the row. A change to the
// digest or to the lower-case digits would make the stored hashes stop matching.
std::string TokenHash(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Error(ErrorKind::kFailure, "SHA-256 of OpenSSL failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::string AddToken(Database& db, const std::string& name, UserRole role,
                     const Actor& actor) {
  const AuditEntry entry{.action = "token add",
                                  .detail = name + " as " + RoleName(role)};
  return Audited(db, &actor, entry, [&] {
    // The name check and the random draw come before the transaction, so a failure of either opens
    // none.
    CheckName(name);
    const std::string token = NewToken();
    Transaction transaction(db);
    Statement existing(db, "SELECT REVOKED FROM API_TOKEN WHERE NAME = ?1");
    existing.BindText(1, name);
    // No row means an insert. A revoked row is written over, and a row whose REVOKED is null is a
    // live token and is refused.
    const bool replace = existing.Step();
    if (replace && existing.IsNull(0)) {
      throw Error(ErrorKind::kBadInput, "user " + Quoted(name) +
                                            " has a token already; pgksi token revoke " + name +
                                            " revokes it, and a new one can then be added");
    }
    // Both statements number their parameters alike, so one set of binds serves either. The update
    // replaces the hash as it clears REVOKED, so the old token does not come back to life.
    Statement write(
        db, replace ? "UPDATE API_TOKEN SET ROLE = ?2, HASH = ?3, CREATED = ?4, CREATED_BY = ?5, "
                      "REVOKED = NULL WHERE NAME = ?1"
                    : "INSERT INTO API_TOKEN (NAME, ROLE, HASH, CREATED, CREATED_BY) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
    write.BindText(1, name).BindText(2, RoleName(role)).BindText(3, TokenHash(token));
    write.BindText(4, UtcTimestamp()).BindText(5, actor.who);
    write.Step();
    RecordAudit(db, actor, entry);
    transaction.Commit("token add " + name);
    return token;
  });
}

void RevokeToken(Database& db, const std::string& name, const Actor& actor) {
  const AuditEntry entry{.action = "token revoke", .detail = name};
  Audited(db, &actor, entry, [&] {
    Transaction transaction(db);
    Statement existing(db, "SELECT REVOKED FROM API_TOKEN WHERE NAME = ?1");
    existing.BindText(1, name);
    if (!existing.Step()) {
      throw Error(ErrorKind::kBadInput,
                  "no user " + Quoted(name) + " has a token; pgksi token list lists them");
    }
    // Refusing a second revocation keeps the time of the first.
    if (!existing.IsNull(0)) {
      throw Error(ErrorKind::kBadInput, "the token of " + Quoted(name) + " was revoked at " +
                                            std::string(existing.Text(0)) + " already");
    }
    // The row stays, so ListTokens still shows the user and AddToken can use the row again.
    Statement revoke(db, "UPDATE API_TOKEN SET REVOKED = ?2 WHERE NAME = ?1");
    revoke.BindText(1, name).BindText(2, UtcTimestamp());
    revoke.Step();
    RecordAudit(db, actor, entry);
    transaction.Commit("token revoke " + name);
  });
}

std::vector<TokenInfo> ListTokens(Database& db) {
  Statement s(db,
                       "SELECT NAME, ROLE, CREATED, CREATED_BY, REVOKED FROM API_TOKEN "
                       "ORDER BY NAME");
  std::vector<TokenInfo> users;
  while (s.Step()) {
    TokenInfo& user = users.emplace_back();
    user.name = s.Text(0);
    // A role name that does not parse is listed as viewer, the lowest role; Authenticate admits
    // nobody on such a row.
    user.role = ParseRole(s.Text(1)).value_or(UserRole::kViewer);
    user.created = s.Text(2);
    user.created_by = s.Text(3);
    if (!s.IsNull(4)) user.revoked = std::string(s.Text(4));
  }
  return users;
}

std::optional<TokenUser> Authenticate(Database& db, std::string_view token) {
  // Text of the wrong form is turned away before any hashing or reading.
  if (!TokenShaped(token)) return std::nullopt;
  const std::string hash = TokenHash(token);
  // The hash is not matched in the SQL, where the time taken could depend on its digits; the cost
  // is a pass over every live token.
  Statement s(db, "SELECT NAME, ROLE, HASH FROM API_TOKEN WHERE REVOKED IS NULL");
  std::optional<TokenUser> found;
  // Every token is compared, in constant time, whichever matches.
  while (s.Step()) {
    const std::string_view stored = s.Text(2);
    // CRYPTO_memcmp reads 64 bytes of each side, so a stored value of another length has to be
    // skipped first.
    if (stored.size() != kHashDigits) continue;
    if (CRYPTO_memcmp(stored.data(), hash.data(), kHashDigits) == 0) {
      const std::optional<UserRole> role = ParseRole(s.Text(1));
      if (role) found = TokenUser{std::string(s.Text(0)), *role};
    }
  }
  return found;
}

}  // namespace pgksi::payroll
