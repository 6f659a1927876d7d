// commands/tokens.h: the users of the service and their tokens, managed by
// `pgksi token` and checked by `pgksi serve`.
//
// A user is a name and a role (commands/roles.h), with one token: 32 random
// bytes from OpenSSL's generator, written in URL-safe base64 without
// padding (43 characters), shown once when it is made and never again. The
// database keeps only the token's SHA-256 (API_TOKEN.HASH), so that a copy
// of the database gives nobody a token. A request carries the token as
// `Authorization: Bearer TOKEN`; Authenticate hashes it and compares the
// hash with every token's that is not revoked, each in constant time
// (CRYPTO_memcmp), so that the time taken tells nothing of the tokens.
// Revoking a token takes effect at once: the service looks the hash up on
// every request.
//
// A user's name is a person's, the same as an operating-system user's on
// the command line (store/actor.h): letters, digits and . _ -, at most 64,
// beginning with a letter or digit.
#ifndef PGKSI_COMMANDS_TOKENS_H_
#define PGKSI_COMMANDS_TOKENS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/roles.h"

namespace pgksi::payroll {

class Database;
struct Actor;

// Who a token belongs to.
struct TokenUser {
  std::string name;
  UserRole role = UserRole::kViewer;
};

// A user as `pgksi token list` shows them: never the token nor its hash.
struct TokenInfo {
  std::string name;
  UserRole role = UserRole::kViewer;
  std::string created;     // timestamp
  std::string created_by;  // who added it
  std::optional<std::string> revoked;  // when it was revoked
};

// What is wrong with `name` as a user's name, or "" when nothing is.
std::string UserNameProblem(std::string_view name);

// A new token: 32 random bytes in URL-safe base64 without padding. Throws
// Error(kFailure) when the generator fails.
std::string NewToken();

// The SHA-256 of `token` in lowercase hexadecimal (64 digits).
std::string TokenHash(std::string_view token);

// Adds the user `name` with `role` and a new token, which it returns, in a
// write transaction that records the addition in the audit by `actor`.
// A revoked user's row is replaced. Throws Error(kBadInput) for a bad name
// or a user whose token is not revoked (revoke it first); other kinds when
// the database fails. Refusals and failures are audited too.
std::string AddToken(Database& db, const std::string& name, UserRole role,
                     const Actor& actor);

// Revokes the token of `name` at once, recording it in the audit by
// `actor`. Throws Error(kBadInput) for an unknown user or one revoked
// already.
void RevokeToken(Database& db, const std::string& name, const Actor& actor);

// Every user, by name.
std::vector<TokenInfo> ListTokens(Database& db);

// The user whose token, not revoked, is `token`, or none. Throws Error when
// the database fails.
std::optional<TokenUser> Authenticate(Database& db, std::string_view token);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_TOKENS_H_
