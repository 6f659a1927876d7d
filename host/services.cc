#include "host/services.h"

#include <memory>
#include <new>

#include "host/records.h"
#include "pgksi/host_abi.h"

namespace pgksi::host {
namespace {

// A text that the host returned, given back with FreeText.
struct FreeTextDeleter {
  void operator()(char* text) const { ::FreeText(text); }
};
using HostOwnedText = std::unique_ptr<char, FreeTextDeleter>;

// Takes over a text the host returned and copies it out. A NULL text means
// that the host ran out of memory.
std::string Take(char* returned) {
  HostOwnedText owned(returned);
  if (!owned) throw std::bad_alloc();
  return std::string(owned.get());
}

// The C interface needs terminated texts; a string_view into a host record
// may have none right after it.
std::string Terminated(std::string_view t) { return std::string(t); }

}  // namespace

double O_SLDMSP(std::string_view loan, std::string_view concept_code) {
  return ::O_SLDMSP(Terminated(loan).c_str(), Terminated(concept_code).c_str(), 0, 0);
}

std::string LEERVSV(std::string_view name, std::string_view description,
                    std::string_view value_type, std::string_view default_value) {
  return Take(::LEERVSV(Terminated(name).c_str(), 0, Terminated(description).c_str(),
                        Terminated(value_type).c_str(), Terminated(default_value).c_str()));
}

std::string VARCPTGEN(std::string_view concept_code, std::string_view arg2,
                      std::string_view arg3, std::string_view name) {
  return Take(::VARCPTGEN(Terminated(concept_code).c_str(), Terminated(arg2).c_str(),
                          Terminated(arg3).c_str(), Terminated(name).c_str(), 0));
}

std::string FNSQLFMT(std::string_view value) {
  return Take(::FNSQLFMT(Terminated(value).c_str()));
}

void AppendResult(std::string_view concept_code, double amount) {
  unsigned char* buffer = ::ResultBuffer();
  records::WriteText(buffer, records::tab_n::Concepto, concept_code);
  records::WriteReal(buffer, records::tab_n::Valor, amount);
  ::AppendResult();
}

void RunLedgerQuery(void* lib_table, std::string_view statement) {
  ::RunLedgerQuery(lib_table, Terminated(statement).c_str());
}

int NextLedgerRow(void* access_lib) { return ::NextLedgerRow(access_lib); }

std::string ErrorText() { return Take(::ErrorText()); }

std::string DriverErrorText() { return Take(::DriverErrorText()); }

void StopAlert(std::string_view text) { ::StopAlert(Terminated(text).c_str()); }

void SetClipboard(std::string_view text) { ::SetClipboard(Terminated(text).c_str()); }

}  // namespace pgksi::host
