/* examples/c-host/host.c: a payroll engine's host for the PGKSI plug-in, in C.
 *
 *   c-host PLUGIN        PLUGIN: the path of libpgksi.so
 *
 * Settles one loan, the loan of examples/sample-loan.json, and prints what
 * the plug-in made of it: its trace lines, the rows of the result queue
 * (concept and amount, one row a line) and the two loan fields that it
 * writes.
 *
 * The work is split between this program and the stand-in host library
 * libpgksi_host.so that it is linked against:
 *
 *  - the stand-in provides the record buffers (ThreadInstance), the result
 *    buffer, dates, SQL quoting and the runtime (errors, stop message,
 *    clipboard, FreeText);
 *  - this program provides what an engine knows itself: balances and
 *    variables (O_SLDMSP, LEERVSV, VARCPTGEN), the ledger (RunLedgerQuery,
 *    NextLedgerRow), and where result rows and trace lines go
 *    (AppendResult, AppendTrace).
 *
 * The program's own definitions take the place of the stand-in's because it
 * exports them (it defines PGKSI_HOST_BUILD and is linked with -rdynamic):
 * the plug-in, loaded later, finds a symbol in the program before any
 * library. A host that provides everything itself ships its own
 * libpgksi_host.so instead (docs/host.md).
 *
 * One thread: every thread-bound object used here is the main thread's.
 */
#define _POSIX_C_SOURCE 200809L /* dlopen */
#define PGKSI_HOST_BUILD
#include "pgksi/host_abi.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- Writing fields by the tables of host_abi.h ------------------------ */

static unsigned char* Record(PgkObject object) {
  unsigned char* record = (unsigned char*)ThreadInstance(object);
  if (record == NULL) {
    fprintf(stderr, "c-host: the host gave no buffer for record %d\n", (int)object);
    exit(1);
  }
  return record;
}

/* A text field of `size` bytes: at most size - 1 characters, then a zero. */
static void PutText(unsigned char* record, int offset, int size, const char* text) {
  size_t n = strlen(text);
  if (n > (size_t)size - 1) n = (size_t)size - 1;
  memcpy(record + offset, text, n);
  record[offset + (int)n] = 0;
}

static void PutReal(unsigned char* record, int offset, double value) {
  memcpy(record + offset, &value, sizeof value);
}

static void PutLong(unsigned char* record, int offset, int32_t value) {
  memcpy(record + offset, &value, sizeof value);
}

static void PutDate(unsigned char* record, int offset, uint32_t packed) {
  memcpy(record + offset, &packed, sizeof packed);
}

static int32_t GetLong(const unsigned char* record, int offset) {
  int32_t value;
  memcpy(&value, record + offset, sizeof value);
  return value;
}

static uint32_t GetDate(const unsigned char* record, int offset) {
  uint32_t packed;
  memcpy(&packed, record + offset, sizeof packed);
  return packed;
}

/* A newly allocated text, which the plug-in gives back with the stand-in's
 * FreeText (free). */
static char* NewText(const char* text) {
  char* copy = (char*)malloc(strlen(text) + 1);
  if (copy != NULL) strcpy(copy, text);
  return copy;
}

/* ---- The engine's side of the host interface --------------------------- */

/* The loan's balance for every concept (examples/sample-loan.json "balance"
 * and "balances"). */
PGK_HOST_API double O_SLDMSP(const char* loan, const char* concept_code, unsigned char flag1,
                             unsigned char flag2) {
  (void)loan;
  (void)concept_code;
  (void)flag1;
  (void)flag2;
  return 10000;
}

/* MSP:TpCalcInt "N": normal interest. Any other variable has its default. */
PGK_HOST_API char* LEERVSV(const char* name, unsigned char flag, const char* description,
                           const char* value_type, const char* default_value) {
  (void)flag;
  (void)description;
  (void)value_type;
  if (strcmp(name, "MSP:TpCalcInt") == 0) return NewText("N");
  return NewText(default_value != NULL ? default_value : "");
}

/* Tracing on for the capital concept and the payment-due control on; "No"
 * for anything else. */
PGK_HOST_API char* VARCPTGEN(const char* concept_code, const char* arg2, const char* arg3,
                             const char* name, unsigned char flag) {
  (void)arg2;
  (void)arg3;
  (void)flag;
  if (strcmp(concept_code, "CAP") == 0 && strcmp(name, "Msp:DebugPgKSI") == 0) {
    return NewText("1");
  }
  if (strcmp(concept_code, "CAP") == 0 && strcmp(name, "Msp:CtlPag") == 0) return NewText("S");
  return NewText("No");
}

/* The ledger of the one loan: a real engine runs the statement on its
 * database, whose rows NextLedgerRow then hands out one by one. */
struct LedgerRow {
  double valor;
  double aplicado;
  const char* marca;
};
static const struct LedgerRow kLedger[] = {{3000, 500, "X"}};
static size_t next_ledger_row = 0;

PGK_HOST_API void RunLedgerQuery(void* lib_table, const char* statement) {
  (void)lib_table;
  (void)statement;
  next_ledger_row = 0;
}

PGK_HOST_API int NextLedgerRow(void* access_lib) {
  unsigned char* lib = Record(PGK_LIB_RECORD);
  const struct LedgerRow* row;
  (void)access_lib;
  if (next_ledger_row == sizeof kLedger / sizeof kLedger[0]) return 1;
  row = &kLedger[next_ledger_row++];
  PutReal(lib, PGK_LIB_Valor_OFFSET, row->valor);
  PutReal(lib, PGK_LIB_Aplicado_OFFSET, row->aplicado);
  PutText(lib, PGK_LIB_Marca_OFFSET, PGK_LIB_Marca_SIZE, row->marca);
  return 0;
}

/* The result queue: a copy of the result buffer at each append. */
#define MAX_ROWS 16
static unsigned char queue[MAX_ROWS][PGK_GLO_TAB_N_SIZE];
static int queue_size = 0;

PGK_HOST_API void AppendResult(void) {
  if (queue_size == MAX_ROWS) {
    fprintf(stderr, "c-host: more than %d result rows\n", MAX_ROWS);
    exit(1);
  }
  memcpy(queue[queue_size++], ResultBuffer(), PGK_GLO_TAB_N_SIZE);
}

/* A trace line: RRU:Texto, blank-filled, printed without its trailing
 * blanks. */
PGK_HOST_API void AppendTrace(void* rru_file) {
  const unsigned char* rru = Record(PGK_RRU_RECORD);
  int n = PGK_RRU_Texto_SIZE;
  (void)rru_file;
  while (n > 0 && rru[PGK_RRU_Texto_OFFSET + n - 1] == ' ') --n;
  printf("trace %.*s\n", n, (const char*)rru + PGK_RRU_Texto_OFFSET);
}

/* ---- One call ---------------------------------------------------------- */

/* The loan, concept, period and payroll type of examples/sample-loan.json. */
static void FillRecords(void) {
  unsigned char* msp = Record(PGK_MSP_RECORD);
  unsigned char* cmp = Record(PGK_CMP_RECORD);
  unsigned char* cpr = Record(PGK_CPR_RECORD);
  unsigned char* tnm = Record(PGK_TNM_RECORD);

  PutText(msp, PGK_MSP_Empleado_OFFSET, PGK_MSP_Empleado_SIZE, "E-001");
  PutText(msp, PGK_MSP_N_Prestamo_OFFSET, PGK_MSP_N_Prestamo_SIZE, "PR-1");
  PutDate(msp, PGK_MSP_F_Inicio_OFFSET, PGK_DATE_PACK(2025, 3, 1));
  PutReal(msp, PGK_MSP_Valor_OFFSET, 100000);
  PutLong(msp, PGK_MSP_Amortizacion_OFFSET, 15);
  PutText(msp, PGK_MSP_Tp_Cuota_OFFSET, PGK_MSP_Tp_Cuota_SIZE, "A");
  PutReal(msp, PGK_MSP_Tasa_OFFSET, 12);
  PutLong(msp, PGK_MSP_Per_I_OFFSET, 0);
  PutDate(msp, PGK_MSP_F_Ult_Dscto_OFFSET, 0); /* no date */
  PutDate(msp, PGK_MSP_F_Ult_Int_OFFSET, 0);
  PutReal(msp, PGK_MSP_Cuota_OFFSET, 1000);
  PutReal(msp, PGK_MSP_Tasa_Seg_OFFSET, 1.5);
  PutText(msp, PGK_MSP_Base_Int_OFFSET, PGK_MSP_Base_Int_SIZE, "J");

  PutText(cmp, PGK_CMP_Cpt_Capital_OFFSET, PGK_CMP_Cpt_Capital_SIZE, "CAP");
  PutText(cmp, PGK_CMP_Cpt_Interes_OFFSET, PGK_CMP_Cpt_Interes_SIZE, "INT");
  PutReal(cmp, PGK_CMP_Excluido_OFFSET, 0);
  PutText(cmp, PGK_CMP_Cpt_Seguro_OFFSET, PGK_CMP_Cpt_Seguro_SIZE, "SEG");
  PutReal(cmp, PGK_CMP_Tope_Seg_OFFSET, 0);

  PutDate(cpr, PGK_CPR_F_Ini_OFFSET, PGK_DATE_PACK(2025, 3, 1));
  PutDate(cpr, PGK_CPR_F_Fin_OFFSET, PGK_DATE_PACK(2025, 3, 15));

  PutReal(tnm, PGK_TNM_Dias_OFFSET, 15);
  PutReal(tnm, PGK_TNM_Fac_Seg_OFFSET, 1);
  PutReal(tnm, PGK_TNM_Div_Seg_OFFSET, 30);
}

static void PrintResults(void) {
  const unsigned char* msp = Record(PGK_MSP_RECORD);
  uint32_t last_interest = GetDate(msp, PGK_MSP_F_Ult_Int_OFFSET);
  int i;
  for (i = 0; i < queue_size; ++i) {
    char concept_code[PGK_TAB_N_Concepto_SIZE + 1] = {0};
    double amount;
    memcpy(concept_code, queue[i] + PGK_TAB_N_Concepto_OFFSET, PGK_TAB_N_Concepto_SIZE);
    memcpy(&amount, queue[i] + PGK_TAB_N_Valor_OFFSET, sizeof amount);
    printf("%s %.15g\n", concept_code, amount);
  }
  if (last_interest == 0) {
    printf("F_Ult_Int none\n");
  } else {
    printf("F_Ult_Int %04u-%02u-%02u\n", PGK_DATE_YEAR(last_interest),
           PGK_DATE_MONTH(last_interest), PGK_DATE_DAY(last_interest));
  }
  printf("Per_I %d\n", (int)GetLong(msp, PGK_MSP_Per_I_OFFSET));
}

int main(int argc, char** argv) {
  void* plugin;
  void* symbol;
  void (*pgksi)(void);

  if (argc != 2) {
    fprintf(stderr, "usage: c-host PLUGIN (the path of libpgksi.so)\n");
    return 2;
  }
  /* RTLD_NOW: a host function that nobody provides fails here, not in the
   * middle of a calculation. */
  plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "c-host: cannot load plug-in '%s': %s\n", argv[1], dlerror());
    return 1;
  }
  symbol = dlsym(plugin, "PGKSI");
  if (symbol == NULL) {
    fprintf(stderr, "c-host: no entry point PGKSI in plug-in '%s'\n", argv[1]);
    return 1;
  }
  memcpy(&pgksi, &symbol, sizeof pgksi); /* POSIX: data and code pointers agree */

  FillRecords();
  pgksi();
  PrintResults();
  return 0;
}
