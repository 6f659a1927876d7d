// host/services.h: the host operations that the calculation calls.
//
// Thin C++ faces of the C interface of pgksi/host_abi.h. Text arguments are
// passed as stored, trailing blanks included; the wrappers only add the
// terminator that the C interface needs. Texts that the host returns are
// copied into a std::string and given back to the host at once.
//
// Out of memory: the host answers a text request with NULL when it has no
// memory left; the wrappers then throw std::bad_alloc, which ends the call of
// PGKSI quietly. Nothing else here throws, except std::bad_alloc of the
// wrappers' own copies.
#ifndef PGKSI_HOST_SERVICES_H_
#define PGKSI_HOST_SERVICES_H_

#include <string>
#include <string_view>

namespace pgksi::host {

// ---- Calculation library

// Outstanding balance of `loan` for `concept_code`; both flag bytes passed as 0.
double O_SLDMSP(std::string_view loan, std::string_view concept_code);

// Value of the system-wide variable `name`, or `default_value` when it has
// none; the flag byte passed as 0.
std::string LEERVSV(std::string_view name, std::string_view description,
                    std::string_view value_type, std::string_view default_value);

// Value of the variable `name` for `concept_code`; `arg2` and `arg3` are the
// host's two switches. The flag byte passed as 0.
std::string VARCPTGEN(std::string_view concept_code, std::string_view arg2,
                      std::string_view arg3, std::string_view name);

// `value` as one complete SQL literal of the ledger database.
std::string FNSQLFMT(std::string_view value);

// ---- Data module

// Stores `concept_code` (its first 4 characters at most, then the terminator) into
// Concepto and `amount` into Valor of the GLO:TAB_N buffer, then appends a
// copy of the buffer to the result queue. Bytes 5 to 12 are left as they are.
void AppendResult(std::string_view concept_code, double amount);

// Runs `statement` on the calling thread's ledger table `lib_table`
// (ThreadInstance(PGK_LIB_TABLE)). A failure shows in ErrorText().
void RunLedgerQuery(void* lib_table, std::string_view statement);

// Reads the next row of the last query into LIB:RECORD through the access
// object `access_lib` (ThreadInstance(PGK_ACCESS_LIB)). Returns 0 when a row
// was read, any other value when there is none.
int NextLedgerRow(void* access_lib);

// ---- Runtime

// Text of the calling thread's last error; empty after a success.
std::string ErrorText();
// The database driver's own text for that error.
std::string DriverErrorText();
// Shows `text` in a stop message; returns only when the user goes on.
void StopAlert(std::string_view text);
// Places `text` on the clipboard.
void SetClipboard(std::string_view text);

}  // namespace pgksi::host

#endif  // PGKSI_HOST_SERVICES_H_
