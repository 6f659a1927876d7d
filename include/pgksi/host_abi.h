/* pgksi/host_abi.h: what a host must provide to the PGKSI plug-in.
 *
 * The plug-in (libpgksi.so) exports one procedure, PGKSI, and reaches its host
 * only through the functions below. A host provides them from a shared library
 * that the plug-in is linked against, the way a plug-in links against its
 * host's libraries; libpgksi_host.so is the stand-in host that ships with it.
 *
 * Conventions
 *
 *  1. Record buffers belong to the host. ThreadInstance hands out a pointer to
 *     the calling thread's buffer of at least the PGK_*_RECORD_SIZE bytes given
 *     below. The plug-in reads and writes fields at fixed byte offsets
 *     (the record tables below, which host/records.h repeats for the
 *     plug-in); it never frees, clears or saves a buffer.
 *  2. Numbers in buffers are little-endian: REAL an IEEE 754 double (8 bytes),
 *     LONG a signed 32-bit integer, DATE a packed date (4 bytes: day, month,
 *     then the year as an unsigned 16-bit number; four zero bytes for no date).
 *  3. Texts are single-byte ISO 8859-1 and end with a zero byte. A text field
 *     of n bytes holds at most n - 1 characters. The host guarantees a zero
 *     byte inside every text field that the plug-in reads.
 *  4. Texts passed to the host are borrowed for the duration of the call.
 *     Texts that the host returns by value (LEERVSV, VARCPTGEN, FNSQLFMT,
 *     ErrorText, DriverErrorText) are newly allocated for the caller, who owns
 *     them and gives them back with FreeText. A NULL result means that the host
 *     ran out of memory. This keeps every call safe on many threads at once.
 *  5. A flag byte is an unsigned char. Optional arguments that the plug-in never
 *     supplies are not part of this interface.
 *  6. Threads. Every record buffer, the ledger table LIB, its access object
 *     ACCESS:LIB and the trace file RRU exist once per thread; each operation
 *     acts on the calling thread's instance. The result queue GLO:TAB_N and its
 *     buffer exist once per process, and the plug-in takes no lock on them: the
 *     host must not run two calculations that append to it at the same time.
 *     The plug-in calls ResultBuffer() right before it stores a row into the
 *     buffer and AppendResult() right after, with no other host call between,
 *     so a host may instead lock the buffer in ResultBuffer() and release it
 *     in AppendResult() (the stand-in host's serialized appends).
 *  7. Dates inside the calculation are serial day numbers: a signed 32-bit
 *     count of days from a fixed epoch before every date the system handles,
 *     where 0 or less means no date. LoadDate and StoreDate convert.
 *
 * This header compiles as plain C99.
 */
#ifndef PGKSI_HOST_ABI_H_
#define PGKSI_HOST_ABI_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A library or program that defines the functions below defines
 * PGKSI_HOST_BUILD before it includes this header, so that they are exported
 * even when it builds with hidden visibility (docs/host.md). */
#if defined(PGKSI_HOST_BUILD)
#define PGK_HOST_API __attribute__((visibility("default")))
#else
#define PGK_HOST_API
#endif

/* ---- Thread-bound objects ---------------------------------------------- */

typedef enum PgkObject {
  PGK_MSP_RECORD = 0, /* the loan being settled */
  PGK_CMP_RECORD = 1, /* the concept under settlement */
  PGK_CPR_RECORD = 2, /* the payroll period */
  PGK_TNM_RECORD = 3, /* the payroll type */
  PGK_LIB_RECORD = 4, /* the current row of the ledger table */
  PGK_RRU_RECORD = 5, /* the record of the trace file */
  PGK_LIB_TABLE = 6,  /* the ledger table LIB: opaque, for RunLedgerQuery */
  PGK_ACCESS_LIB = 7, /* its access object ACCESS:LIB: opaque, for NextLedgerRow */
  PGK_RRU_FILE = 8    /* the trace file RRU: opaque, for AppendTrace */
} PgkObject;

/* The smallest buffer a host may hand out for each record: the end of the
 * last field that the plug-in touches. */
#define PGK_MSP_RECORD_SIZE 187  /* MSP:Base_Int, 2 bytes at 185 */
#define PGK_CMP_RECORD_SIZE 90   /* CMP:Tope_Seg, REAL at 82 */
#define PGK_CPR_RECORD_SIZE 211  /* CPR:F_Fin, DATE at 207 */
#define PGK_TNM_RECORD_SIZE 60   /* TNM:Dias, REAL at 52 */
#define PGK_LIB_RECORD_SIZE 93   /* LIB:Marca, 11 bytes at 82 */
#define PGK_RRU_RECORD_SIZE 1500 /* RRU:Texto, 1500 bytes at 0 */
#define PGK_GLO_TAB_N_SIZE 21    /* Valor, REAL at 13 */

/* Returns the calling thread's instance of `object`; on one thread always the
 * same one. For the six records it points to the record's bytes; for the
 * ledger table, its access object and the trace file it is an opaque handle
 * to pass back to RunLedgerQuery, NextLedgerRow and AppendTrace. */
PGK_HOST_API void* ThreadInstance(PgkObject object);

/* Returns the process-wide buffer of the result queue GLO:TAB_N
 * (PGK_GLO_TAB_N_SIZE bytes): Concepto at 0 (5 bytes), Valor at 13 (REAL).
 * Bytes 5 to 12 belong to the host. The plug-in calls it right before it
 * stores each row, then AppendResult (convention 6). */
PGK_HOST_API unsigned char* ResultBuffer(void);

/* ---- Record layouts ---------------------------------------------------- */

/* Every field that the plug-in reads or writes, at its byte offset from the
 * start of its buffer. The bytes between the fields, and after the last one,
 * belong to the host. The plug-in itself reads these places from
 * host/records.h; a test holds the two equal.
 *
 * How a field holds its value (convention 2 and 3):
 *
 *   PGK_TEXT   text of `size` bytes: up to size - 1 characters, then a zero
 *              byte (the size counts the terminator)
 *   PGK_CHARS  text of exactly `size` characters, blank-filled, with no
 *              terminator (RRU:Texto alone)
 *   PGK_REAL   double, 8 bytes
 *   PGK_LONG   int32_t, 4 bytes
 *   PGK_DATE   packed date, a uint32_t of 4 bytes: the day in bits 0-7 (byte
 *              0), the month in bits 8-15 (byte 1), the year in bits 16-31
 *              (bytes 2-3); 0 for no date. PGK_DATE_PACK builds one.
 *
 * Each table below has one row per field, X(RECORD, Field, offset, size,
 * type), so that a host can generate from it whatever it needs. The enum
 * after the tables gives every row three constants,
 * PGK_<RECORD>_<Field>_OFFSET, _SIZE and _TYPE, with the field's name
 * written as in the table: PGK_MSP_Cuota_OFFSET is 167.
 *
 * Fields marked "written" are set by the plug-in; the others it only reads. */
/* The kinds of value: the `type` of a table row. */
#define PGK_TEXT 1
#define PGK_CHARS 2
#define PGK_REAL 3
#define PGK_LONG 4
#define PGK_DATE 5

#define PGK_DATE_PACK(year, month, day) \
  ((uint32_t)(year) << 16 | (uint32_t)(month) << 8 | (uint32_t)(day))
#define PGK_DATE_YEAR(packed) ((unsigned)((uint32_t)(packed) >> 16))
#define PGK_DATE_MONTH(packed) ((unsigned)((uint32_t)(packed) >> 8 & 0xFFu))
#define PGK_DATE_DAY(packed) ((unsigned)((uint32_t)(packed) & 0xFFu))

/* MSP:RECORD, the loan being settled. */
#define PGK_MSP_FIELDS(X)                                                         \
  X(MSP, Empleado, 0, 21, PGK_TEXT)      /* employee code */                      \
  X(MSP, N_Prestamo, 21, 57, PGK_TEXT)   /* loan number */                        \
  X(MSP, F_Inicio, 78, 4, PGK_DATE)      /* start of the loan */                  \
  X(MSP, Valor, 82, 8, PGK_REAL)         /* loan amount */                        \
  X(MSP, Amortizacion, 110, 4, PGK_LONG) /* days between installments */          \
  X(MSP, Tp_Cuota, 127, 2, PGK_TEXT)     /* installment mode, "A" or "V" */       \
  X(MSP, Tasa, 129, 8, PGK_REAL)         /* yearly interest rate, percent */      \
  X(MSP, Per_I, 145, 4, PGK_LONG)        /* interest period, days (written) */    \
  X(MSP, F_Ult_Dscto, 157, 4, PGK_DATE)  /* last deduction */                     \
  X(MSP, F_Ult_Int, 161, 4, PGK_DATE)    /* last interest date (written) */       \
  X(MSP, Cuota, 167, 8, PGK_REAL)        /* installment */                        \
  X(MSP, Tasa_Seg, 175, 8, PGK_REAL)     /* insurance rate, percent */            \
  X(MSP, Base_Int, 185, 2, PGK_TEXT)     /* "J" for actual days */

/* CMP:RECORD, the concept under settlement. */
#define PGK_CMP_FIELDS(X)                                                         \
  X(CMP, Cpt_Capital, 36, 5, PGK_TEXT) /* concept code of the capital */          \
  X(CMP, Cpt_Interes, 46, 5, PGK_TEXT) /* concept code of the interest */         \
  X(CMP, Excluido, 51, 8, PGK_REAL)    /* taken off the balance */                \
  X(CMP, Cpt_Seguro, 69, 5, PGK_TEXT)  /* concept code of the insurance */        \
  X(CMP, Tope_Seg, 82, 8, PGK_REAL)    /* insurance threshold */

/* CPR:RECORD, the payroll period. */
#define PGK_CPR_FIELDS(X)                                                         \
  X(CPR, F_Ini, 203, 4, PGK_DATE) /* first day */                                 \
  X(CPR, F_Fin, 207, 4, PGK_DATE) /* last day */

/* TNM:RECORD, the payroll type. */
#define PGK_TNM_FIELDS(X)                                                         \
  X(TNM, Div_Seg, 36, 8, PGK_REAL) /* premium divisor */                          \
  X(TNM, Fac_Seg, 44, 8, PGK_REAL) /* premium multiplier */                       \
  X(TNM, Dias, 52, 8, PGK_REAL)    /* days per period */

/* LIB:RECORD, the current row of the ledger table; NextLedgerRow fills it. */
#define PGK_LIB_FIELDS(X)                                                         \
  X(LIB, Valor, 64, 8, PGK_REAL)    /* amount of the movement */                  \
  X(LIB, Aplicado, 72, 8, PGK_REAL) /* part already applied */                    \
  X(LIB, Marca, 82, 11, PGK_TEXT)   /* marker, at most 10 characters */

/* RRU:RECORD, the trace record; AppendTrace adds it to the trace file. */
#define PGK_RRU_FIELDS(X)                                                         \
  X(RRU, Texto, 0, 1500, PGK_CHARS) /* one trace line (written) */

/* The GLO:TAB_N buffer: one result row, stored by the plug-in (written) and
 * copied into the result queue by AppendResult. Bytes 5 to 12 belong to the
 * host. */
#define PGK_TAB_N_FIELDS(X)                                                       \
  X(TAB_N, Concepto, 0, 5, PGK_TEXT) /* concept code */                           \
  X(TAB_N, Valor, 13, 8, PGK_REAL)   /* amount */

/* Every table, record by record. */
#define PGK_RECORD_FIELDS(X) \
  PGK_MSP_FIELDS(X)          \
  PGK_CMP_FIELDS(X)          \
  PGK_CPR_FIELDS(X)          \
  PGK_TNM_FIELDS(X)          \
  PGK_LIB_FIELDS(X)          \
  PGK_RRU_FIELDS(X)          \
  PGK_TAB_N_FIELDS(X)

#define PGK_FIELD_CONSTANTS_(record, field, offset, size, type) \
  PGK_##record##_##field##_OFFSET = (offset),                    \
  PGK_##record##_##field##_SIZE = (size),                        \
  PGK_##record##_##field##_TYPE = (type),
enum PgkFieldConstants { PGK_RECORD_FIELDS(PGK_FIELD_CONSTANTS_) };
#undef PGK_FIELD_CONSTANTS_

/* ---- Dates ------------------------------------------------------------- */

/* Returns the serial day number of a packed DATE value (the field's four
 * bytes read as a little-endian 32-bit value); 0 for no date. */
PGK_HOST_API int32_t LoadDate(uint32_t packed);

/* Returns the packed DATE value of a serial day number; 0 (four zero bytes)
 * for 0 or less. */
PGK_HOST_API uint32_t StoreDate(int32_t serial);

/* ---- Calculation library ----------------------------------------------- */

/* Outstanding balance of loan `loan` for concept `concept_code`. */
PGK_HOST_API double O_SLDMSP(const char* loan, const char* concept_code,
                             unsigned char flag1, unsigned char flag2);

/* Current value of the system-wide variable `name`, or `default_value` when
 * it has none. Caller frees the result with FreeText. */
PGK_HOST_API char* LEERVSV(const char* name, unsigned char flag,
                           const char* description, const char* value_type,
                           const char* default_value);

/* Value of the variable `name` for concept `concept_code`. `arg2` and `arg3`
 * are host switches (the plug-in passes "No" for both). Caller frees the
 * result with FreeText. */
PGK_HOST_API char* VARCPTGEN(const char* concept_code, const char* arg2,
                             const char* arg3, const char* name,
                             unsigned char flag);

/* `value` written as one complete SQL literal of the ledger database, quoted
 * and with every quote inside it escaped. Caller frees the result with
 * FreeText. */
PGK_HOST_API char* FNSQLFMT(const char* value);

/* ---- Data module ------------------------------------------------------- */

/* Adds a copy of the whole GLO:TAB_N buffer as the last entry of the result
 * queue; called right after the row was stored (convention 6). */
PGK_HOST_API void AppendResult(void);

/* Adds the calling thread's RRU:RECORD to the trace file `rru_file`. */
PGK_HOST_API void AppendTrace(void* rru_file);

/* Runs `statement` on the ledger table `lib_table` at once; its rows become
 * readable with NextLedgerRow. A failure shows in ErrorText. */
PGK_HOST_API void RunLedgerQuery(void* lib_table, const char* statement);

/* Reads the next row of the last query into LIB:RECORD. Returns 0 when a row
 * was read, any other value when there is none (end of rows or failure). */
PGK_HOST_API int NextLedgerRow(void* access_lib);

/* ---- Runtime ----------------------------------------------------------- */

/* Text of the calling thread's last error; empty when its last operation
 * succeeded. Caller frees the result with FreeText. */
PGK_HOST_API char* ErrorText(void);

/* The database driver's own text for that error. Caller frees the result
 * with FreeText. */
PGK_HOST_API char* DriverErrorText(void);

/* Shows `text` in a stop message that lets the user end the program at once
 * or continue. Returns only when the user continues. */
PGK_HOST_API void StopAlert(const char* text);

/* Places `text` on the clipboard. */
PGK_HOST_API void SetClipboard(const char* text);

/* Gives back a text returned by the host. FreeText(NULL) does nothing. */
PGK_HOST_API void FreeText(char* text);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PGKSI_HOST_ABI_H_ */
