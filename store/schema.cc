#include "store/schema.h"

#include <strings.h>

#include <array>
#include <string>

#include "base/error.h"
#include "base/text.h"

namespace pgksi::payroll {
namespace {

using T = ColumnType;

// Host widths of the texts that the record buffers hold.
constexpr int kEmpleadoWidth = 20;
constexpr int kPrestamoWidth = 56;
constexpr int kConceptWidth = 4;
constexpr int kMarcaWidth = 10;

constexpr std::array kTnm{
    Column{.name = "CODIGO", .type = T::kText},
    Column{.name = "DESCRIPCION", .type = T::kText, .default_value = ""},
    Column{.name = "DIAS", .type = T::kReal, .default_value = "0"},
    Column{.name = "FAC_SEG", .type = T::kReal, .default_value = "0"},
    Column{.name = "DIV_SEG", .type = T::kReal, .default_value = "0"},
};

constexpr std::array kCpr{
    Column{.name = "CODIGO", .type = T::kText},
    Column{.name = "TIPO_NOMINA", .type = T::kText, .references = "TNM"},
    Column{.name = "F_INI", .type = T::kDate},
    Column{.name = "F_FIN", .type = T::kDate},
    Column{.name = "ESTADO", .type = T::kText, .default_value = "open", .allowed = "open|posted"},
};

constexpr std::array kCmp{
    Column{.name = "CODIGO", .type = T::kText, .width = kConceptWidth},
    Column{.name = "DESCRIPCION", .type = T::kText, .default_value = ""},
    Column{.name = "CPT_CAPITAL", .type = T::kText, .width = kConceptWidth, .default_value = ""},
    Column{.name = "CPT_INTERES", .type = T::kText, .width = kConceptWidth, .default_value = ""},
    Column{.name = "CPT_SEGURO", .type = T::kText, .width = kConceptWidth, .default_value = ""},
    Column{.name = "EXCLUIDO", .type = T::kReal, .default_value = "0"},
    Column{.name = "TOPE_SEG", .type = T::kReal, .default_value = "0"},
};

constexpr std::array kMsp{
    Column{.name = "N_PRESTAMO", .type = T::kText, .width = kPrestamoWidth},
    Column{.name = "EMPLEADO", .type = T::kText, .width = kEmpleadoWidth},
    Column{.name = "CONCEPTO", .type = T::kText, .width = kConceptWidth, .references = "CMP"},
    Column{.name = "TIPO_NOMINA", .type = T::kText, .references = "TNM"},
    Column{.name = "F_INICIO", .type = T::kDate, .not_null = false},
    Column{.name = "VALOR", .type = T::kReal, .default_value = "0"},
    Column{.name = "AMORTIZACION", .type = T::kInteger, .default_value = "0"},
    Column{.name = "TP_CUOTA", .type = T::kText, .width = 1, .default_value = ""},
    Column{.name = "TASA", .type = T::kReal, .default_value = "0"},
    Column{.name = "PER_I", .type = T::kInteger, .default_value = "0"},
    Column{.name = "F_ULT_DSCTO", .type = T::kDate, .not_null = false},
    Column{.name = "F_ULT_INT", .type = T::kDate, .not_null = false},
    Column{.name = "CUOTA", .type = T::kReal, .default_value = "0"},
    Column{.name = "TASA_SEG", .type = T::kReal, .default_value = "0"},
    Column{.name = "BASE_INT", .type = T::kText, .width = 1, .default_value = ""},
};

// The ledger keeps exactly the columns of the stand-in host's LIB table, with
// their types and collations and no constraints, so that the plug-in's
// statement reads it as it reads any host ledger.
constexpr std::array kLib{
    Column{.name = "EMPLEADO", .type = T::kText, .width = kEmpleadoWidth, .not_null = false},
    Column{.name = "N_PRESTAMO", .type = T::kText, .width = kPrestamoWidth, .not_null = false},
    Column{.name = "FECHA", .type = T::kDate, .not_null = false},
    Column{.name = "VALOR", .type = T::kReal, .not_null = false},
    Column{.name = "APLICADO", .type = T::kReal, .not_null = false},
    Column{.name = "MARCA", .type = T::kText, .width = kMarcaWidth, .not_null = false},
};
constexpr std::array kLibIndexes{
    Index{kLibLoanIndex, "N_PRESTAMO, EMPLEADO, FECHA"},
};

constexpr std::array kVsv{
    Column{.name = "NOMBRE", .type = T::kText},
    Column{.name = "VALOR", .type = T::kText, .default_value = ""},
};

constexpr std::array kVcp{
    Column{.name = "CONCEPTO", .type = T::kText, .width = kConceptWidth},
    Column{.name = "NOMBRE", .type = T::kText},
    Column{.name = "VALOR", .type = T::kText, .default_value = ""},
};

constexpr std::array kSld{
    Column{.name = "N_PRESTAMO", .type = T::kText, .width = kPrestamoWidth, .references = "MSP"},
    Column{.name = "CONCEPTO", .type = T::kText, .width = kConceptWidth},
    Column{.name = "SALDO", .type = T::kReal, .default_value = "0"},
};

constexpr std::array kMspIndexes{
    Index{"MSP_TIPO_NOMINA", "TIPO_NOMINA"},
};

constexpr std::array kRun{
    Column{.name = "ID", .type = T::kInteger},
    Column{.name = "PERIODO", .type = T::kText, .references = "CPR"},
    Column{.name = "STARTED", .type = T::kTimestamp},
    Column{.name = "FINISHED", .type = T::kTimestamp, .not_null = false},
    Column{.name = "LOANS", .type = T::kInteger, .default_value = "0"},
    Column{.name = "ROWS", .type = T::kInteger, .default_value = "0"},
    Column{.name = "HELD", .type = T::kInteger, .default_value = "0"},
    Column{.name = "REJECTED", .type = T::kInteger, .default_value = "0"},
    Column{.name = "TRACES", .type = T::kInteger, .default_value = "0"},
    // The value of MSP:TpCalcInt that the run's calls read, which chose their
    // interest method; posting takes the method from here.
    Column{.name = "TP_CALC_INT", .type = T::kText, .default_value = "N"},
    Column{.name = "PLUGIN", .type = T::kText, .default_value = ""},  // the library that ran
    // Added by version 2, at the end so that an upgraded file has them where
    // a new one does. The payroll's change count when the run read it
    // (META change_count): a later import, post or reopen makes the run stale.
    Column{.name = "CHANGE_COUNT", .type = T::kInteger, .default_value = "0"},
    // The last CHANGE_LOG row before the run began: what changed after it is
    // undone to rebuild the loans as the run read them.
    Column{.name = "LOG_SEQ", .type = T::kInteger, .default_value = "0"},
    Column{.name = "WARNINGS", .type = T::kInteger, .default_value = "0"},
    // Added by version 3. The shards the run is made of (pgksi run --shard
    // I/N): 1 for a run of the whole period. The run is complete when
    // RUN_SHARD holds a row for each; its counts above are those of the
    // shards committed so far.
    Column{.name = "SHARDS", .type = T::kInteger, .default_value = "1"},
};
constexpr std::array kRunIndexes{
    Index{"RUN_PERIODO", "PERIODO, ID"},
};

constexpr std::array kResult{
    Column{.name = "RUN", .type = T::kInteger, .references = "RUN"},
    Column{.name = "PERIODO", .type = T::kText, .references = "CPR"},
    Column{.name = "EMPLEADO", .type = T::kText, .width = kEmpleadoWidth},
    Column{.name = "N_PRESTAMO", .type = T::kText, .width = kPrestamoWidth, .references = "MSP"},
    Column{.name = "CONCEPTO", .type = T::kText, .width = kConceptWidth},
    Column{.name = "VALOR", .type = T::kReal},
    Column{.name = "SEQ", .type = T::kInteger},
    // The rule that appended the row: interest, capital or insurance ('' when
    // the engine could not tell). Posting lowers balances by the capital rows.
    Column{.name = "ROL", .type = T::kText, .default_value = ""},
};

constexpr std::array kTrace{
    Column{.name = "RUN", .type = T::kInteger, .references = "RUN"},
    Column{.name = "PERIODO", .type = T::kText, .references = "CPR"},
    Column{.name = "SEQ", .type = T::kInteger},
    Column{.name = "N_PRESTAMO", .type = T::kText, .width = kPrestamoWidth},
    Column{.name = "TEXTO", .type = T::kText},
};

constexpr std::array kRejected{
    Column{.name = "RUN", .type = T::kInteger, .references = "RUN"},
    Column{.name = "PERIODO", .type = T::kText, .references = "CPR"},
    Column{.name = "N_PRESTAMO", .type = T::kText},  // the loan left out of the run
    Column{.name = "TABLA", .type = T::kText},
    Column{.name = "CLAVE", .type = T::kText},
    Column{.name = "COLUMNA", .type = T::kText, .default_value = ""},
    Column{.name = "PROBLEMA", .type = T::kText},
};
constexpr std::array kRejectedIndexes{
    Index{"REJECTED_RUN", "RUN"},
};

// Every value of a payroll table that posting, reopening or a run's own
// loan fields replace, in order, with what it was and what it became (as
// text: amounts as the shortest decimal that reads back exactly, dates ISO
// or NULL, whole numbers in decimal). Reopen puts a post's values back from
// here, and `pgksi case` undoes later changes to rebuild a loan as an earlier
// run read it.
constexpr std::array kChangeLog{
    Column{.name = "SEQ", .type = T::kInteger},
    Column{.name = "KIND", .type = T::kText, .allowed = "post|reopen|run"},
    Column{.name = "PERIODO", .type = T::kText},
    Column{.name = "RUN", .type = T::kInteger, .default_value = "0"},
    Column{.name = "TABLA", .type = T::kText, .allowed = "SLD|MSP"},
    Column{.name = "N_PRESTAMO", .type = T::kText},
    Column{.name = "CONCEPTO", .type = T::kText, .default_value = ""},  // SLD rows only
    Column{.name = "COLUMNA", .type = T::kText},
    Column{.name = "ANTES", .type = T::kText, .not_null = false},
    Column{.name = "DESPUES", .type = T::kText, .not_null = false},
};
constexpr std::array kChangeLogIndexes{
    Index{"CHANGE_LOG_PRESTAMO", "N_PRESTAMO, SEQ"},
};

// The posts in effect: one row for each posted period, with the run it
// carried and its rows of CHANGE_LOG.
constexpr std::array kPost{
    Column{.name = "PERIODO", .type = T::kText, .references = "CPR"},
    Column{.name = "RUN", .type = T::kInteger},
    Column{.name = "POSTED", .type = T::kTimestamp},
    Column{.name = "LOG_FIRST", .type = T::kInteger},
    Column{.name = "LOG_LAST", .type = T::kInteger},
};

// The committed shards of a run, one row each (a run of the whole period is
// its one shard 1), with what each stored. The key makes a shard commit
// once: a second engine that ran the same shard fails on it at its commit.
constexpr std::array kRunShard{
    Column{.name = "RUN", .type = T::kInteger, .references = "RUN"},
    Column{.name = "SHARD", .type = T::kInteger},  // from 1 to RUN.SHARDS
    Column{.name = "LOANS", .type = T::kInteger, .default_value = "0"},
    Column{.name = "ROWS", .type = T::kInteger, .default_value = "0"},
    Column{.name = "HELD", .type = T::kInteger, .default_value = "0"},
    Column{.name = "REJECTED", .type = T::kInteger, .default_value = "0"},
    Column{.name = "TRACES", .type = T::kInteger, .default_value = "0"},
    Column{.name = "FINISHED", .type = T::kTimestamp},
    // Added by version 6: who stored the shard (store/actor.h), '' when not
    // known (a shard stored before version 6), and the database's server
    // role that stored it ('' on SQLite).
    Column{.name = "RAN_BY", .type = T::kText, .default_value = ""},
    Column{.name = "SERVER_ROLE", .type = T::kText, .default_value = ""},
};

// The warnings of a run: implausible input that it ran all the same.
constexpr std::array kWarning{
    Column{.name = "RUN", .type = T::kInteger, .references = "RUN"},
    Column{.name = "PERIODO", .type = T::kText, .references = "CPR"},
    Column{.name = "TABLA", .type = T::kText},
    Column{.name = "CLAVE", .type = T::kText},
    Column{.name = "COLUMNA", .type = T::kText, .default_value = ""},
    Column{.name = "PROBLEMA", .type = T::kText},
};
constexpr std::array kWarningIndexes{
    Index{"WARNING_RUN", "RUN"},
};

// ---- Version 5 -------------------------------------------------------------

// One row for each write transaction that committed, written in it just
// before its commit. ID is 32 random hexadecimal digits (128 bits), drawn
// for the transaction, which no other transaction on any server can have
// taken: a command whose commit reply was lost connects again and looks for
// it (store/commit_log.h). A transaction ID would not do, as a server
// promoted after a failover may have given the same ID to another one.
constexpr std::array kCommitLog{
    Column{.name = "ID", .type = T::kText},
    Column{.name = "COMMAND", .type = T::kText, .default_value = ""},  // "import MSP", "post P1"
    Column{.name = "COMMITTED", .type = T::kTimestamp},  // when the commit was asked for
    Column{.name = "BY_USER", .type = T::kText, .default_value = ""},  // the OS user
};

// One row for each import that committed, in its transaction: the table,
// the SHA-256 of the rows as read (exchange/import.h), how many, the import's
// COMMIT_LOG row and when and by whom. An import whose digest the table's
// log holds is refused unless it is asked for again (--again).
constexpr std::array kImportLog{
    Column{.name = "COMMIT_ID", .type = T::kText},
    Column{.name = "TABLA", .type = T::kText},
    Column{.name = "DIGEST", .type = T::kText},
    Column{.name = "ROWS", .type = T::kInteger, .default_value = "0"},
    Column{.name = "MODE", .type = T::kText, .allowed = "add|replace"},
    Column{.name = "IMPORTED", .type = T::kTimestamp},
    Column{.name = "BY_USER", .type = T::kText, .default_value = ""},
};
constexpr std::array kImportLogIndexes{
    Index{"IMPORT_LOG_DIGEST", "TABLA, DIGEST"},
};

// The loans that a run held back, one row each, with the reason: what a
// payroll officer reads to answer why an employee was not charged. A run
// stores no RESULT row for them.
constexpr std::array kHeldBack{
    Column{.name = "RUN", .type = T::kInteger, .references = "RUN"},
    Column{.name = "PERIODO", .type = T::kText, .references = "CPR"},
    Column{.name = "N_PRESTAMO", .type = T::kText, .width = kPrestamoWidth, .references = "MSP"},
    Column{.name = "EMPLEADO", .type = T::kText, .width = kEmpleadoWidth},
    Column{.name = "NOTA", .type = T::kText},  // why, in words
};

// ---- Version 6 -------------------------------------------------------------

// Added by version 6: the users of the service, each with one token of
// which only the SHA-256 is kept (commands/tokens.h). A revoked token keeps
// its row, with the time it was revoked.
constexpr std::array kApiToken{
    Column{.name = "NAME", .type = T::kText},
    Column{.name = "ROLE", .type = T::kText, .allowed = "viewer|operator|approver|admin"},
    Column{.name = "HASH", .type = T::kText},  // SHA-256 of the token, 64 hexadecimal digits
    Column{.name = "CREATED", .type = T::kTimestamp},
    Column{.name = "CREATED_BY", .type = T::kText, .default_value = ""},
    Column{.name = "REVOKED", .type = T::kTimestamp, .not_null = false},
};

// Added by version 6: every write of the command line and the service, and
// what became of it (store/audit.h). Append-only; its order is that of its
// rowid.
constexpr std::array kAudit{
    Column{.name = "AT", .type = T::kTimestamp},
    Column{.name = "WHO", .type = T::kText},
    Column{.name = "THROUGH", .type = T::kText, .allowed = "cli|service"},
    Column{.name = "ADDRESS", .type = T::kText, .default_value = ""},
    Column{.name = "SERVER_ROLE", .type = T::kText, .default_value = ""},
    Column{.name = "ACTION", .type = T::kText},
    Column{.name = "PERIODO", .type = T::kText, .default_value = ""},
    Column{.name = "RUN", .type = T::kInteger, .default_value = "0"},
    Column{.name = "OUTCOME", .type = T::kText, .allowed = "stored|refused|failed"},
    Column{.name = "DETAIL", .type = T::kText, .default_value = ""},
};

constexpr std::array kMeta{
    Column{.name = "NOMBRE", .type = T::kText},
    Column{.name = "VALOR", .type = T::kText},
};

constexpr std::array<Index, 0> kNoIndexes{};

const std::array kTables{
    Table{"META", "name and version of the schema", kMeta, "NOMBRE", true, kNoIndexes, false},
    Table{"TNM", "payroll type", kTnm, "CODIGO", true, kNoIndexes, true},
    Table{"CPR", "payroll period of a payroll type", kCpr, "CODIGO", true, kNoIndexes, true},
    Table{"CMP", "loan concept and its capital, interest and insurance concepts", kCmp, "CODIGO",
          true, kNoIndexes, true},
    Table{"MSP", "loan", kMsp, "N_PRESTAMO", true, kMspIndexes, true},
    Table{"LIB", "ledger movement of a loan", kLib, nullptr, false, kLibIndexes, true},
    Table{"VSV", "system variable", kVsv, "NOMBRE", true, kNoIndexes, true},
    Table{"VCP", "variable of a concept", kVcp, "CONCEPTO, NOMBRE", true, kNoIndexes, true},
    Table{"SLD", "balance of a loan for a concept", kSld, "N_PRESTAMO, CONCEPTO", true, kNoIndexes,
          true},
    Table{"RUN", "run of a period by the engine", kRun, "ID", false, kRunIndexes, false},
    Table{"RESULT", "result row of a run", kResult, "RUN, SEQ", true, kNoIndexes, false,
          /*append_only=*/false, /*rows_in_bulk=*/true},
    Table{"TRACE", "trace record of a run", kTrace, "RUN, SEQ", false, kNoIndexes, false,
          /*append_only=*/false, /*rows_in_bulk=*/true},
    Table{"REJECTED", "input that a run refused", kRejected, nullptr, false, kRejectedIndexes,
          false, /*append_only=*/false, /*rows_in_bulk=*/true},
    Table{"CHANGE_LOG", "value replaced by a post, a reopen or a run", kChangeLog, "SEQ", false,
          kChangeLogIndexes, false},
    Table{"POST", "post in effect of a period", kPost, "PERIODO", true, kNoIndexes, false},
    Table{"WARNING", "implausible input that a run went past", kWarning, nullptr, false,
          kWarningIndexes, false, /*append_only=*/false, /*rows_in_bulk=*/true},
    Table{"RUN_SHARD", "committed shard of a run", kRunShard, "RUN, SHARD", true, kNoIndexes,
          false},
    // Version 5.
    Table{"COMMIT_LOG", "committed write transaction, by its marker", kCommitLog, "ID", true,
          kNoIndexes, false},
    Table{"IMPORT_LOG", "import of a CSV file", kImportLog, "COMMIT_ID", true, kImportLogIndexes,
          false},
    // Version 5 too: the held-back loans.
    Table{"HELD_BACK", "loan that a run held back, and why", kHeldBack, "RUN, N_PRESTAMO", true,
          kNoIndexes, false, /*append_only=*/false, /*rows_in_bulk=*/true},
    // Version 6.
    Table{"API_TOKEN", "user of the service and the hash of their token", kApiToken, "NAME", true,
          kNoIndexes, false},
    Table{"AUDIT", "write of the command line or the service, and its outcome", kAudit, nullptr,
          false, kNoIndexes, false, /*append_only=*/true},
};

}  // namespace

std::span<const Table> Tables() { return kTables; }

const Table* FindTable(std::string_view name) {
  for (const Table& table : kTables) {
    if (name.size() == std::char_traits<char>::length(table.name) &&
        strncasecmp(table.name, name.data(), name.size()) == 0) {
      return &table;
    }
  }
  return nullptr;
}

const Column* FindColumn(const Table& table, std::string_view name) {
  for (const Column& column : table.columns) {
    if (name.size() == std::char_traits<char>::length(column.name) &&
        strncasecmp(column.name, name.data(), name.size()) == 0) {
      return &column;
    }
  }
  return nullptr;
}

bool IsPostedState(std::string_view estado) { return SameText(estado, kPostedState); }

bool IsRequired(const Column& column) {
  return column.not_null && column.default_value == nullptr;
}

std::string ColumnConstraintsSql(const Column& column) {
  std::string sql;
  if (column.not_null) sql += " NOT NULL";
  if (column.default_value != nullptr) {
    sql += " DEFAULT ";
    if (column.type == ColumnType::kReal || column.type == ColumnType::kInteger) {
      sql += column.default_value;
    } else {
      sql += '\'';
      for (const char* p = column.default_value; *p; ++p) {
        if (*p == '\'') sql += '\'';
        sql += *p;
      }
      sql += '\'';
    }
  }
  if (column.references != nullptr) sql += std::string(" REFERENCES ") + column.references;
  if (column.allowed != nullptr) {
    sql += std::string(" CHECK (") + column.name + " IN (";
    std::string_view allowed = column.allowed;
    for (bool first = true; !allowed.empty(); first = false) {
      const std::size_t bar = allowed.find('|');
      if (!first) sql += ", ";
      sql += '\'';
      sql.append(allowed.substr(0, bar));
      sql += '\'';
      allowed = bar == std::string_view::npos ? std::string_view() : allowed.substr(bar + 1);
    }
    sql += "))";
  }
  return sql;
}

std::string CreateIndexSql(const Table& table) {
  std::string sql;
  for (const Index& index : table.indexes) {
    sql += std::string("CREATE INDEX ") + index.name + " ON " + table.name + " (" + index.columns +
           ");\n";
  }
  return sql;
}

int KnownSchemaVersion(const std::string& database, const std::string& schema,
                       const std::string& version) {
  if (schema != kSchemaName) {
    throw Error(ErrorKind::kOtherSchema,
                database + " is not a payroll database: its META names the schema '" + schema +
                    "', not '" + kSchemaName + "'");
  }
  for (int v = kFirstSchemaVersion; v <= kSchemaVersion; ++v) {
    if (version == std::to_string(v)) return v;
  }
  throw Error(ErrorKind::kOtherSchema,
              database + " holds version '" + version + "' of the payroll schema; this pgksi " +
                  "reads versions " + std::to_string(kFirstSchemaVersion) + " to " +
                  std::to_string(kSchemaVersion) + " only");
}

std::string KeyOrder(const Table& table) {
  return table.primary_key != nullptr ? table.primary_key : "rowid";
}

}  // namespace pgksi::payroll
