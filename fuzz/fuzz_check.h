// fuzz/fuzz_check.h: how a fuzz target reports a broken property.
#ifndef PGKSI_FUZZ_FUZZ_CHECK_H_
#define PGKSI_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Ends the run with `what` when `ok` is false, so that libFuzzer keeps the
// input as a crash and prints it.
#define FUZZ_CHECK(ok, what)                                                      \
  do {                                                                           \
    if (!(ok)) {                                                                 \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

#endif  // PGKSI_FUZZ_FUZZ_CHECK_H_
