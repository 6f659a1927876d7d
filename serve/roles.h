// serve/roles.h: the roles of the service's users.
//
// Each role includes the ones before it: a viewer reads; an operator also
// runs periods and imports; an approver also posts and reopens; an admin
// also reads the audit trail. Tokens and settings are managed on the
// command line, by whoever may open the database.
#ifndef PGKSI_SERVE_ROLES_H_
#define PGKSI_SERVE_ROLES_H_

#include <optional>
#include <string_view>

namespace pgksi::serve {

enum class Role { kViewer = 1, kOperator = 2, kApprover = 3, kAdmin = 4 };

// "viewer", "operator", "approver", "admin": as API_TOKEN.ROLE holds them.
const char* RoleName(Role role);

// The role called `name`, or none.
std::optional<Role> ParseRole(std::string_view name);

// True when a user of role `held` may do what needs role `needed`.
inline bool Includes(Role held, Role needed) {
  return static_cast<int>(held) >= static_cast<int>(needed);
}

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_ROLES_H_
