/* The host interface seen from plain C99: the header compiles as C, its
 * record tables expand in C, and the library's functions link and answer
 * under their C names. */
#include <stdio.h>
#include <string.h>

#include "pgksi/host_abi.h"

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "abi_c_test: failed: %s\n", what);
    ++failures;
  }
}

/* The end of the last field of every table, through the X-macro rows. */
#define PGK_TEST_END_(record, field, offset, size, type) \
  if (strcmp(#record, name) == 0 && (offset) + (size) > end) end = (offset) + (size);
static int TableEnd(const char* name) {
  int end = 0;
  PGK_RECORD_FIELDS(PGK_TEST_END_)
  return end;
}

int main(void) {
  uint32_t packed = (uint32_t)2024 << 16 | 11u << 8 | 15u;
  char* literal = FNSQLFMT("it's");
  char* error = NULL;
  unsigned char* buffer = ResultBuffer();

  Check(StoreDate(LoadDate(packed)) == packed, "LoadDate and StoreDate");
  Check(literal != NULL && strcmp(literal, "'it''s'") == 0, "FNSQLFMT");
  FreeText(literal);
  FreeText(NULL);

  /* PGK_DATE_PACK builds what the host reads as that day: serial day 1 is
   * 1 January 1801, and the next day is the next serial. */
  Check(PGK_DATE_PACK(2024, 11, 15) == packed && LoadDate(PGK_DATE_PACK(1801, 1, 1)) == 1 &&
            LoadDate(PGK_DATE_PACK(2025, 3, 1)) - LoadDate(PGK_DATE_PACK(2025, 2, 28)) == 1,
        "PGK_DATE_PACK");
  Check(PGK_DATE_YEAR(packed) == 2024 && PGK_DATE_MONTH(packed) == 11 &&
            PGK_DATE_DAY(packed) == 15,
        "PGK_DATE_YEAR, PGK_DATE_MONTH, PGK_DATE_DAY");

  Check(TableEnd("MSP") == PGK_MSP_RECORD_SIZE && TableEnd("CMP") == PGK_CMP_RECORD_SIZE &&
            TableEnd("CPR") == PGK_CPR_RECORD_SIZE && TableEnd("TNM") == PGK_TNM_RECORD_SIZE &&
            TableEnd("LIB") == PGK_LIB_RECORD_SIZE && TableEnd("RRU") == PGK_RRU_RECORD_SIZE &&
            TableEnd("TAB_N") == PGK_GLO_TAB_N_SIZE,
        "each table ends at its PGK_*_RECORD_SIZE");

  Check(ThreadInstance(PGK_MSP_RECORD) != NULL, "ThreadInstance");
  Check(buffer != NULL, "ResultBuffer");
  RunLedgerQuery(ThreadInstance(PGK_LIB_TABLE), "SELECT 1");
  error = ErrorText();
  Check(error != NULL && strcmp(error, "no ledger") == 0, "ErrorText without a ledger");
  FreeText(error);
  Check(NextLedgerRow(ThreadInstance(PGK_ACCESS_LIB)) != 0, "NextLedgerRow");

  printf("abi_c_test: %d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
