// commands/roles.h: the roles of the service's users.
//
// Each role includes the ones before it: a viewer reads; an operator also
// runs periods and imports; an approver also posts and reopens; an admin
// also reads the audit trail. Tokens and settings are managed on the
// command line, by whoever may open the database.
#ifndef PGKSI_COMMANDS_ROLES_H_
#define PGKSI_COMMANDS_ROLES_H_

#include <optional>
#include <string_view>

namespace pgksi::payroll {

enum class UserRole { kViewer = 1, kOperator = 2, kApprover = 3, kAdmin = 4 };

// "viewer", "operator", "approver", "admin": as API_TOKEN.ROLE holds them.
const char* RoleName(UserRole role);

// The role called `name`, or none.
std::optional<UserRole> ParseRole(std::string_view name);

// True when a user of role `held` may do what needs role `needed`.
inline bool Includes(UserRole held, UserRole needed) {
  return static_cast<int>(held) >= static_cast<int>(needed);
}

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_ROLES_H_
