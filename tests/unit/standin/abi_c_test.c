/* The host interface seen from plain C99: the header compiles as C, and the
 * library's functions link and answer under their C names. */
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

int main(void) {
  uint32_t packed = (uint32_t)2024 << 16 | 11u << 8 | 15u;
  char* literal = FNSQLFMT("it's");
  char* error = NULL;
  unsigned char* buffer = ResultBuffer();

  Check(StoreDate(LoadDate(packed)) == packed, "LoadDate and StoreDate");
  Check(literal != NULL && strcmp(literal, "'it''s'") == 0, "FNSQLFMT");
  FreeText(literal);
  FreeText(NULL);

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
