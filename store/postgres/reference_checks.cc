// The references of the tables whose rows come in bulk (Table::rows_in_bulk:
// RESULT, TRACE, REJECTED, WARNING, HELD_BACK), checked by the server once a statement.
//
// A FOREIGN KEY is checked once a row: for every row that COPY stores, the
// server runs a query of the referenced table and locks the row it finds.
// A run stores some two rows a loan, each with three references (its RUN,
// its PERIODO, its loan), and those checks were most of the time a run took
// on a server. Here each such table has instead an AFTER INSERT and an
// AFTER UPDATE trigger FOR EACH STATEMENT with the statement's new rows as
// a transition table (COPY fires the first too), and each table they refer to (RUN, CPR, MSP)
// guards the deletes and key changes of its rows. What is refused is what a
// FOREIGN KEY refuses, with the same SQLSTATE (23503, foreign_key_violation):
//
//   - a row that names a run, period or loan that is not there, whether a
//     run stores it or someone INSERTs or UPDATEs it by hand;
//   - a DELETE of rows of RUN, CPR or MSP, a change of their key, or a
//     TRUNCATE, that leaves such rows naming nothing.
//
// Two transactions at once must not slip past each other (one stores a row
// of a loan while the other deletes the loan, neither seeing the other's
// work). A FOREIGN KEY locks each referenced row; here:
//
//   - the rows of RUN and CPR that a statement refers to are few (a run's
//     rows name one run and one period): the check takes their distinct
//     values and locks each row FOR KEY SHARE, as a FOREIGN KEY does, so a
//     DELETE of one waits for the writer and then finds its rows;
//   - the loans are as many as the rows, and locking each costs as much as
//     the per-row check did. The check instead takes the database's write
//     lock shared (the advisory lock of store/postgres/connection.h, which
//     every pgksi writer holds already), and a DELETE or key change of MSP
//     takes it exclusive before it touches a row: it waits for every writer
//     that may be storing rows of loans, and its own check then sees what
//     they committed (READ COMMITTED: each statement of the trigger reads
//     the latest commits). A writer that is not READ COMMITTED locks the
//     loans FOR KEY SHARE as well, so that a loan deleted after its
//     snapshot is a serialization failure rather than a dangling row.
//
// A guard checks what the statement has left: a key that is still there
// (an UPDATE that keeps it, or a row deleted and another with the key
// stored again) refers to a row. Its check reads what other transactions
// committed only under READ COMMITTED, so a DELETE, key change or TRUNCATE
// of these tables is refused in a transaction of another isolation level
// (pgksi's own writers are READ COMMITTED).
//
// The functions and triggers are named pgksi_check_<table> and
// pgksi_guard_<table>[_key|_truncate|_lock]; CREATE OR REPLACE and DROP
// TRIGGER IF EXISTS make the statements safe to run again (the upgrade).
#include <string>
#include <vector>

#include "store/postgres/connection.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

std::string Lower(const char* name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The key column of `table`, whose one-column primary key a reference
// holds.
std::string KeyOf(const char* table) { return FindTable(table)->primary_key; }

// The references whose values are as many as the rows (a run's rows each
// name their own loan): guarded by the write lock, not by row locks.
bool ManyValued(const Column& column) { return std::string(column.references) == "MSP"; }

struct Reference {
  const Table* from;
  const Column* column;
};

// Every reference of a table whose rows come in bulk, in table order.
std::vector<Reference> BulkReferences() {
  std::vector<Reference> out;
  for (const Table& table : Tables()) {
    if (!table.rows_in_bulk) continue;
    for (const Column& column : table.columns) {
      if (column.references != nullptr) out.push_back({&table, &column});
    }
  }
  return out;
}

// The function and trigger that check the new rows of `table`.
std::string CheckSql(const Table& table) {
  const std::string name = "pgksi_check_" + Lower(table.name);
  std::string few_columns, few_checks, many_checks;
  bool many = false;
  for (const Column& column : table.columns) {
    if (column.references == nullptr) continue;
    const std::string target = column.references;
    const std::string key = KeyOf(column.references);
    const std::string refused =
        "      RAISE foreign_key_violation USING MESSAGE = 'insert or update on table " +
        std::string(table.name) + " violates its reference " + table.name + "." + column.name +
        " -> " + target + "." + key + " (checked once a statement)', DETAIL = format('Key (" +
        column.name + ")=(%s) is not present in table " + target + ".', ";
    if (ManyValued(column)) {
      many = true;
      many_checks +=
          "  IF current_setting('transaction_isolation') <> 'read committed' THEN\n"
          "    PERFORM 1 FROM " + target + " WHERE " + key + " IN (SELECT n." + column.name +
          " FROM pgksi_new n) FOR KEY SHARE;\n"
          "  END IF;\n"
          // An aggregate, not LIMIT 1: the server then joins the rows
          // with the loans as a whole (a hash or a search a row, as their
          // numbers say) rather than planning for the first row missing.
          // The loans joined are those of the range that the rows name
          // (a run stores its loans in the order of their numbers): a
          // statement of 50,000 rows hashes the 27,000 loans of its range
          // by the key's index, 12 ms, not all of the table, 45 to 60 ms at
          // 300,000 loans. Every row's value is in its range, so the range
          // leaves out no loan a row could name.
          "  SELECT min(n." + column.name + ") AS lo, max(n." + column.name +
          ") AS hi INTO r FROM pgksi_new n;\n"
          "  SELECT min(n." + column.name + ") AS v INTO k FROM pgksi_new n WHERE n." +
          column.name + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + target + " t WHERE t." +
          key + " = n." + column.name + " AND t." + key + " BETWEEN r.lo AND r.hi);\n"
          "  IF k.v IS NOT NULL THEN\n" + refused + "k.v);\n  END IF;\n";
      continue;
    }
    few_columns += (few_columns.empty() ? "" : ", ") + std::string("n.") + column.name;
    few_checks += "    IF k." + Lower(column.name) + " IS NOT NULL THEN\n"
                  "      PERFORM 1 FROM " + target + " WHERE " + key + " = k." +
                  Lower(column.name) + " FOR KEY SHARE;\n"
                  "      IF NOT FOUND THEN\n  " + refused + "k." + Lower(column.name) +
                  ");\n      END IF;\n    END IF;\n";
  }
  std::string body;
  if (many) {
    body += std::string("  PERFORM pg_advisory_xact_lock_shared(") + kPostgresWriteLockKey +
            ");\n";
  }
  if (!few_columns.empty()) {
    body += "  FOR k IN SELECT DISTINCT " + few_columns + " FROM pgksi_new n LOOP\n" +
            few_checks + "  END LOOP;\n";
  }
  body += many_checks;
  return "CREATE OR REPLACE FUNCTION " + name +
         "() RETURNS trigger LANGUAGE plpgsql AS $pgksi$\n"
         "DECLARE k record; r record;\n"
         "BEGIN\n" +
         body +
         "  RETURN NULL;\n"
         "END $pgksi$;\n"
         // A trigger with a transition table fires on one event only.
         "DROP TRIGGER IF EXISTS " + name + " ON " + table.name + ";\n"
         "CREATE TRIGGER " + name + " AFTER INSERT ON " + table.name +
         " REFERENCING NEW TABLE AS pgksi_new FOR EACH STATEMENT EXECUTE FUNCTION " + name +
         "();\n"
         "DROP TRIGGER IF EXISTS " + name + "_update ON " + table.name + ";\n"
         "CREATE TRIGGER " + name + "_update AFTER UPDATE ON " + table.name +
         " REFERENCING NEW TABLE AS pgksi_new FOR EACH STATEMENT EXECUTE FUNCTION " + name +
         "();\n";
}

// The statement of a guard that refuses when a row of `ref.from` names a
// key of `old` (a relation of keys `k` that the statement removed) that
// `target` no longer holds. Joined, so that the server reads a table whose
// column has no index once, not once a key.
std::string GuardCheckSql(const Reference& ref, const std::string& target,
                          const std::string& old) {
  const std::string key = KeyOf(ref.column->references);
  return std::string("  SELECT o.k AS v INTO k FROM ") + ref.from->name + " x JOIN " + old +
         " ON x." + ref.column->name + " = o.k WHERE NOT EXISTS (SELECT 1 FROM " + target +
         " t WHERE t." + key + " = o.k) LIMIT 1;\n"
         "  IF FOUND THEN\n"
         "    RAISE foreign_key_violation USING MESSAGE = 'update or delete on table " + target +
         " violates the reference " + ref.from->name + "." + ref.column->name + " -> " + target +
         "." + key + " (checked once a statement)', DETAIL = format('Key (" + key +
         ")=(%s) is still referenced from table " + ref.from->name + ".', k.v);\n"
         "  END IF;\n";
}

// The guards of `target`, a table that the rows in bulk refer to.
std::string GuardSql(const std::string& target, const std::vector<Reference>& refs) {
  const std::string name = "pgksi_guard_" + Lower(target.c_str());
  const std::string key = KeyOf(target.c_str());
  bool many = false;
  for (const Reference& ref : refs) many = many || ManyValued(*ref.column);
  const std::string isolation =
      "  IF current_setting('transaction_isolation') <> 'read committed' THEN\n"
      "    RAISE feature_not_supported USING MESSAGE = 'rows of " + target +
      " are deleted, truncated or given another key only in a READ COMMITTED transaction: "
      "the check that no row of " + refs.front().from->name +
      " and the other tables of a run still refers to them must read what other "
      "transactions committed';\n"
      "  END IF;\n";
  const std::string write_lock =
      many ? std::string("  PERFORM pg_advisory_xact_lock(") + kPostgresWriteLockKey + ");\n"
           : std::string();

  std::string deleted, changed, truncated;
  for (const Reference& ref : refs) {
    deleted += GuardCheckSql(ref, target, "(SELECT DISTINCT " + key + " AS k FROM pgksi_old) o");
    changed += GuardCheckSql(ref, target, "(SELECT OLD." + key + " AS k) o");
    truncated += std::string("  IF EXISTS (SELECT 1 FROM ") + ref.from->name + " WHERE " +
                 ref.column->name + " IS NOT NULL) THEN\n"
                 "    RAISE foreign_key_violation USING MESSAGE = 'truncate of table " + target +
                 " leaves rows of " + ref.from->name + " whose " + ref.column->name +
                 " refers to it (checked once a statement)';\n"
                 "  END IF;\n";
  }
  std::string sql;
  // Deletes: the write lock before the statement touches a row, the check
  // after it.
  if (many) {
    sql += "CREATE OR REPLACE FUNCTION " + name +
           "_lock() RETURNS trigger LANGUAGE plpgsql AS $pgksi$\n"
           "BEGIN\n" + write_lock +
           "  RETURN NULL;\n"
           "END $pgksi$;\n"
           "DROP TRIGGER IF EXISTS " + name + "_lock ON " + target + ";\n"
           "CREATE TRIGGER " + name + "_lock BEFORE DELETE ON " + target +
           " FOR EACH STATEMENT EXECUTE FUNCTION " + name + "_lock();\n";
  }
  sql += "CREATE OR REPLACE FUNCTION " + name +
         "() RETURNS trigger LANGUAGE plpgsql AS $pgksi$\n"
         "DECLARE k record;\n"
         "BEGIN\n"
         "  IF NOT EXISTS (SELECT 1 FROM pgksi_old) THEN\n"
         "    RETURN NULL;\n"
         "  END IF;\n" + isolation + deleted +
         "  RETURN NULL;\n"
         "END $pgksi$;\n"
         "DROP TRIGGER IF EXISTS " + name + " ON " + target + ";\n"
         "CREATE TRIGGER " + name + " AFTER DELETE ON " + target +
         " REFERENCING OLD TABLE AS pgksi_old FOR EACH STATEMENT EXECUTE FUNCTION " + name +
         "();\n";
  // A change of a key: rare, so a row trigger that fires only when the key
  // changes (an UPDATE of the other columns costs nothing).
  sql += "CREATE OR REPLACE FUNCTION " + name +
         "_key() RETURNS trigger LANGUAGE plpgsql AS $pgksi$\n"
         "DECLARE k record;\n"
         "BEGIN\n" + isolation + write_lock + changed +
         "  RETURN NULL;\n"
         "END $pgksi$;\n"
         "DROP TRIGGER IF EXISTS " + name + "_key ON " + target + ";\n"
         "CREATE TRIGGER " + name + "_key AFTER UPDATE OF " + key + " ON " + target +
         " FOR EACH ROW WHEN (OLD." + key + " IS DISTINCT FROM NEW." + key +
         ") EXECUTE FUNCTION " + name + "_key();\n";
  // TRUNCATE fires no DELETE trigger; after it, any row that refers to the
  // table refers to nothing.
  sql += "CREATE OR REPLACE FUNCTION " + name +
         "_truncate() RETURNS trigger LANGUAGE plpgsql AS $pgksi$\n"
         "BEGIN\n" + isolation + truncated +
         "  RETURN NULL;\n"
         "END $pgksi$;\n"
         "DROP TRIGGER IF EXISTS " + name + "_truncate ON " + target + ";\n"
         "CREATE TRIGGER " + name + "_truncate AFTER TRUNCATE ON " + target +
         " FOR EACH STATEMENT EXECUTE FUNCTION " + name + "_truncate();\n";
  return sql;
}

}  // namespace

std::string PostgresReferenceChecksSql() {
  std::string sql;
  for (const Table& table : Tables()) {
    if (table.rows_in_bulk) sql += CheckSql(table);
  }
  const std::vector<Reference> refs = BulkReferences();
  std::vector<std::string> targets;
  for (const Reference& ref : refs) {
    bool seen = false;
    for (const std::string& t : targets) seen = seen || t == ref.column->references;
    if (!seen) targets.emplace_back(ref.column->references);
  }
  for (const std::string& target : targets) {
    std::vector<Reference> of_target;
    for (const Reference& ref : refs) {
      if (target == ref.column->references) of_target.push_back(ref);
    }
    sql += GuardSql(target, of_target);
  }
  return sql;
}

std::string PostgresDropRowReferencesSql() {
  // The FOREIGN KEYs of those columns, whatever they are called: those of
  // the tables' own columns that refer to the tables named.
  std::string sql;
  for (const Reference& ref : BulkReferences()) {
    sql += std::string(
               "DO $pgksi$ DECLARE c record; BEGIN FOR c IN SELECT conname FROM pg_constraint "
               "WHERE contype = 'f' AND conrelid = '") +
           ref.from->name + "'::regclass AND confrelid = '" + ref.column->references +
           "'::regclass AND conkey = ARRAY[(SELECT attnum FROM pg_attribute WHERE attrelid = '" +
           ref.from->name + "'::regclass AND attname = '" + Lower(ref.column->name) +
           "')]::int2[] LOOP EXECUTE format('ALTER TABLE " + ref.from->name +
           " DROP CONSTRAINT %I', c.conname); END LOOP; END $pgksi$;\n";
  }
  return sql;
}

}  // namespace pgksi::payroll
