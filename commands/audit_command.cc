/*
 * Reads the audit trail and renders it in two forms. The overload that takes a request opens the
 * database for reading and passes its connection to the other, which leaves the filtering to
 * ReadAudit. AuditJson and FormatAudit work on the rows alone and keep their order. Both mark an
 * empty period and a run of 0 as absent, with null in the JSON and "-" in the table.
 */
#include "commands/audit_command.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace pgksi::payroll {

std::vector<AuditRow> AuditCommand(Database& db, const AuditFilter& filter) {
  return ReadAudit(db, filter);
}

std::vector<AuditRow> AuditCommand(const AuditRequest& request) {
  Database db = Database::Open(request.db, {.mode = OpenMode::kRead});
  return AuditCommand(db, request.filter);
}


// Only the period and the run turn into null; an empty address or server_role stays an empty
// string.
std::string AuditJson(const std::vector<AuditRow>& rows) {
  using nlohmann::json;
  json list = json::array();
  for (const AuditRow& r : rows) {
    list.push_back({{"seq", r.seq},
                    {"at", r.at},
                    {"who", r.who},
                    {"through", r.through},
                    {"address", r.address},
                    {"server_role", r.server_role},
                    {"action", r.action},
                    {"period", r.period.empty() ? json(nullptr) : json(r.period)},
                    {"run", r.run == 0 ? json(nullptr) : json(r.run)},
                    {"outcome", r.outcome},
                    {"detail", r.detail}});
  }
  const json object = {{"audit", list}};
  // Bytes that are not valid UTF-8 are replaced, since the library's default is to throw on them.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string FormatAudit(const std::vector<AuditRow>& rows) {
  // Columns as wide as their widest value; the detail is last and unpadded.
  std::vector<std::vector<std::string>> table{
      {"SEQ", "AT", "WHO", "THROUGH", "ADDRESS", "ACTION", "PERIOD", "RUN", "OUTCOME", "DETAIL"}};
  for (const AuditRow& r : rows) {
    std::string through = r.through;
    // The role has no column of its own: it is joined to THROUGH, so a role of admin adds " as
    // admin" to the cell.
    if (!r.server_role.empty()) through += " as " + r.server_role;
    table.push_back({std::to_string(r.seq), r.at, r.who, through, r.address.empty() ? "-" : r.address,
                     r.action, r.period.empty() ? "-" : r.period,
                     r.run == 0 ? "-" : std::to_string(r.run), r.outcome, r.detail});
  }
  // Sized by the header, so a row must not have more cells than the header has, and they must be
  // in the same order. The header is measured with the rows, so a column is at least as wide as
  // its title.
  std::vector<std::size_t> widths(table.front().size(), 0);
  for (const auto& line : table) {
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  }
  std::string out;
  for (const auto& line : table) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      out += line[c];
      // Pads to the column's width plus two: a value of 3 in a column of 6 gets 5 spaces. The
      // subtraction cannot go below zero, because the width is the maximum over the same lines.
      if (c + 1 < line.size()) out += std::string(widths[c] - line[c].size() + 2, ' ');
    }
    out += "\n";
  }
  return out;
}

}  // namespace pgksi::payroll
