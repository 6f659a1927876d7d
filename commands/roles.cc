/*
 * Turns roles into their names and back. ParseRole compares with what RoleName returns, so the two
 * share one spelling; the match is exact, and "Admin" gives none.
 */
#include "commands/roles.h"

namespace pgksi::payroll {

const char* RoleName(UserRole role) {
  switch (role) {
    case UserRole::kViewer:
      return "viewer";
    case UserRole::kOperator:
      return "operator";
    case UserRole::kApprover:
      return "approver";
    case UserRole::kAdmin:
      break;
  }
  return "admin";
}

std::optional<UserRole> ParseRole(std::string_view name) {
  for (UserRole role : {UserRole::kViewer, UserRole::kOperator, UserRole::kApprover, UserRole::kAdmin}) {
    if (name == RoleName(role)) return role;
  }
  return std::nullopt;
}

}  // namespace pgksi::payroll
