/*
 * Prepares the SQL that a reader's later reads bind and step, so that a batch costs no new
 * parsing. Loans are paged by key: the first batch has no lower bound, and a later one asks for
 * keys greater than the last one read, which repeats no loan and skips over no rows by counting.
 * Twin statements add an upper key for a range that ends. Concepts, balances and ledger rows have
 * statements of their own, and the batch form of the ledger read is opened on the same database.
 */
#include "input/loan_reading.h"

namespace pgksi::payroll {

using loan_input::FindLedgerColumns;
using loan_input::kBeside;
using loan_input::MspSql;

// The paging statements number their parameters alike: ?1 payroll type, ?2 limit or offset, ?3 the
// key to go on after, ?4 the last key of the range. With ?2 = 2, loan_key_at skips two loans and
// gives the third's key. loan_one has no payroll type condition, so a loan of another type can be
// told from a missing one. Without rowid as the last sort key, ledger rows of equal FECHA could
// come in any order.
LoanCaseReader::Reading::Reading(Database& db)
    : cpr(db, "SELECT TIPO_NOMINA, F_INI, F_FIN, ESTADO FROM CPR WHERE CODIGO = ?1"),
      tnm(db, "SELECT " + ColumnList(kTnmFields) + " FROM TNM WHERE CODIGO = ?1"),
      vsv(db, "SELECT NOMBRE, VALOR FROM VSV ORDER BY NOMBRE"),
      loans_first_batch(
          db, MspSql("SELECT ", " FROM MSP WHERE TIPO_NOMINA = ?1 ORDER BY N_PRESTAMO LIMIT ?2"),
          kBeside),
      loans_next_batch(db,
                       MspSql("SELECT ",
                           " FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO > ?3 "
                           "ORDER BY N_PRESTAMO LIMIT ?2"),
                       kBeside),
      // A range that ends is read with its end in the index search, so
      // that the read past its last loan stops at once.
      loans_first_batch_in_range(db,
                                 MspSql("SELECT ",
                                     " FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO <= ?4 "
                                     "ORDER BY N_PRESTAMO LIMIT ?2"),
                                 kBeside),
      loans_next_batch_in_range(db,
                                MspSql("SELECT ",
                                    " FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO > ?3 "
                                    "AND N_PRESTAMO <= ?4 ORDER BY N_PRESTAMO LIMIT ?2"),
                                kBeside),
      loan_key_at(db,
                  "SELECT N_PRESTAMO FROM MSP WHERE TIPO_NOMINA = ?1 ORDER BY N_PRESTAMO "
                  "LIMIT 1 OFFSET ?2"),
      loan_key_at_after(db,
                        "SELECT N_PRESTAMO FROM MSP WHERE TIPO_NOMINA = ?1 AND N_PRESTAMO > ?3 "
                        "ORDER BY N_PRESTAMO LIMIT 1 OFFSET ?2"),
      loan_one(db, MspSql("SELECT ", " FROM MSP WHERE N_PRESTAMO = ?1")),
      loan_count(db, "SELECT count(*) FROM MSP WHERE TIPO_NOMINA = ?1"),
      cmp(db, "SELECT CODIGO, " + ColumnList(kCmpFields) + " FROM CMP", kBeside),
      vcp(db, "SELECT CONCEPTO, NOMBRE, VALOR FROM VCP ORDER BY CONCEPTO, NOMBRE", kBeside),
      sld(db, "SELECT CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO = ?1 ORDER BY CONCEPTO", kBeside),
      sld_range(db,
                "SELECT CONCEPTO, SALDO, N_PRESTAMO FROM SLD WHERE N_PRESTAMO >= ?1 AND "
                "N_PRESTAMO <= ?2 ORDER BY N_PRESTAMO, CONCEPTO", kBeside),
      ledger_checked_columns(
          db,
          "SELECT rowid, EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA FROM LIB "
          "WHERE EMPLEADO = ?1 AND N_PRESTAMO = ?2 ORDER BY FECHA NULLS FIRST, rowid",
          kBeside),
      ledger_every_column(db,
                          "SELECT rowid, * FROM LIB WHERE EMPLEADO = ?1 AND N_PRESTAMO = ?2 "
                          "ORDER BY FECHA NULLS FIRST, rowid",
                          kBeside),
      ledger_batch(db.OpenLedgerBatch()) {}

}  // namespace pgksi::payroll
