#include "store/audit.h"

#include <string>

#include "base/values.h"
#include "store/database.h"

namespace pgksi::payroll {
namespace {

void Insert(Database& db, const Actor& actor, const AuditEntry& entry) {
  Statement insert(db,
                   "INSERT INTO AUDIT (AT, WHO, THROUGH, ADDRESS, SERVER_ROLE, ACTION, PERIODO, "
                   "RUN, OUTCOME, DETAIL) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", Statement::kQueued);
  insert.BindText(1, UtcTimestamp())
      .BindText(2, actor.who)
      .BindText(3, ThroughName(actor.through))
      .BindText(4, actor.address)
      .BindText(5, ServerRole(db))
      .BindText(6, entry.action)
      .BindText(7, entry.period)
      .BindInt(8, entry.run)
      .BindText(9, OutcomeName(entry.outcome))
      .BindText(10, entry.detail);
  insert.Step();
}

// 'YYYY-MM-DD' of a real day, or the engine's 'YYYY-MM-DDTHH:MM:SSZ'.
bool IsDateOrTimestamp(const std::string& text) {
  if (text.size() == 10) return ParseIsoDate(text) > 0;
  if (text.size() != 20 || ParseIsoDate(text.substr(0, 10)) <= 0) return false;
  const std::string time = text.substr(10);
  auto digits = [&](std::size_t at, int most) {
    const int value = (time[at] - '0') * 10 + (time[at + 1] - '0');
    return time[at] >= '0' && time[at] <= '9' && time[at + 1] >= '0' && time[at + 1] <= '9' &&
           value <= most;
  };
  return time[0] == 'T' && time[3] == ':' && time[6] == ':' && time[9] == 'Z' && digits(1, 23) &&
         digits(4, 59) && digits(7, 60);
}

}  // namespace

const char* OutcomeName(AuditOutcome outcome) {
  switch (outcome) {
    case AuditOutcome::kStored:
      return "stored";
    case AuditOutcome::kRefused:
      return "refused";
    case AuditOutcome::kFailed:
      break;
  }
  return "failed";
}

void RecordAudit(Database& db, const Actor& actor, const AuditEntry& entry) {
  Insert(db, actor, entry);
}

bool RecordUnstoredWrite(Database& db, const Actor& actor, AuditEntry entry,
                         const Error& error) noexcept {
  try {
    // A database that is damaged, not a payroll's or read-only takes no
    // row; SQLite has one write lock, and the row would wait for the writer
    // that the write itself could not wait for.
    switch (error.kind()) {
      case ErrorKind::kMissing:
      case ErrorKind::kNotDatabase:
      case ErrorKind::kOtherSchema:
      case ErrorKind::kReadOnly:
      // Whether it is stored no server could tell; were it, its own row is.
      case ErrorKind::kOutcomeUnknown:
        return false;
      case ErrorKind::kLocked:
        if (WritersExcludeOneAnother(db)) return false;
        break;
      default:
        break;
    }
    entry.outcome = error.refused() ? AuditOutcome::kRefused : AuditOutcome::kFailed;
    entry.detail = error.what();
    // A statement of its own: it commits at once, and on a server it waits
    // for no other writer's lock of the database.
    Insert(db, actor, entry);
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<AuditRow> ReadAudit(Database& db, const AuditFilter& filter) {
  if (filter.since && !IsDateOrTimestamp(*filter.since)) {
    throw Error(ErrorKind::kBadInput,
                "since " + *filter.since +
                    ": not a date YYYY-MM-DD nor a timestamp YYYY-MM-DDTHH:MM:SSZ");
  }
  // Each filter given binds its parameter; one not given matches every row.
  Statement s(db,
              "SELECT rowid, AT, WHO, THROUGH, ADDRESS, SERVER_ROLE, ACTION, PERIODO, RUN, "
              "OUTCOME, DETAIL FROM AUDIT WHERE (?1 IS NULL OR AT >= ?1) AND "
              "(?2 IS NULL OR PERIODO = ?2) AND (?3 IS NULL OR WHO = ?3) ORDER BY rowid");
  auto bind = [&](int index, const std::optional<std::string>& value) {
    if (value) {
      s.BindText(index, *value);
    } else {
      s.BindNull(index);
    }
  };
  bind(1, filter.since);
  bind(2, filter.period);
  bind(3, filter.who);
  std::vector<AuditRow> rows;
  while (s.Step()) {
    AuditRow& row = rows.emplace_back();
    row.seq = s.Int(0);
    row.at = s.Text(1);
    row.who = s.Text(2);
    row.through = s.Text(3);
    row.address = s.Text(4);
    row.server_role = s.Text(5);
    row.action = s.Text(6);
    row.period = s.Text(7);
    row.run = s.Int(8);
    row.outcome = s.Text(9);
    row.detail = s.Text(10);
  }
  return rows;
}

}  // namespace pgksi::payroll
