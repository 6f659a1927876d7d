/*
 * Turns roles into names and back; ParseRole compares with RoleName's own results, so the
 * spellings stand in one place and must match exactly, case included.
 */
#include "serve/roles.h"

namespace pgksi::serve {

const char* RoleName(Role role) {
  switch (role) {
    case Role::kViewer:
      return "viewer";
    case Role::kOperator:
      return "operator";
    case Role::kApprover:
      return "approver";
    case Role::kAdmin:
      break;
  }
  return "admin";
}

std::optional<Role> ParseRole(std::string_view name) {
  for (Role role : {Role::kViewer, Role::kOperator, Role::kApprover, Role::kAdmin}) {
    if (name == RoleName(role)) return role;
  }
  return std::nullopt;
}

}  // namespace pgksi::serve
