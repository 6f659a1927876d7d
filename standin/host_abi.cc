// The C interface of pgksi/host_abi.h on top of ThreadHost and ResultQueue.
//
// No C++ exception leaves these functions: an operation that cannot complete
// (out of memory, a throwing calculation library or ledger) returns NULL, 1
// or 0 as its contract allows, or does nothing, and notes the failure on the
// thread (NoteHostFailure, read as ThreadHost::failed): the plug-in cannot
// tell such an answer from a real one, so its caller must. The one exception
// is a stop handler, which must not return and is left to end the program
// its own way.
//
// An opaque handle (LIB, ACCESS:LIB, RRU) leads to the host that owns it, and
// an operation on it works on that host: the calling thread's, since each
// thread passes back what ThreadInstance gave it.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/calendar.h"
#include "base/text.h"
#include "host/records.h"
#include "pgksi/host_abi.h"
#include "standin/host.h"
#include "standin/host_impl.h"
#include "standin/sql_literal.h"

namespace {

using pgksi::standin::CallValue;
using pgksi::standin::ResultQueue;
using Impl = pgksi::standin::ThreadHost::Impl;
namespace records = pgksi::records;

// The calling thread's host.
Impl& Host() { return pgksi::standin::ThreadHost::Current().impl(); }

// Texts from the plug-in; a null pointer reads as the empty text.
std::string_view Text(const char* text) { return text != nullptr ? text : ""; }

using pgksi::standin::NoteHostFailure;

// A newly allocated copy for the caller, who frees it with FreeText; NULL,
// with the failure noted, when out of memory.
char* NewText(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) {
    NoteHostFailure();
    return nullptr;
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

CallValue Flag(unsigned char flag) { return static_cast<std::int64_t>(flag); }

}  // namespace

extern "C" {

// ---- Thread-bound objects ---------------------------------------------------

void* ThreadInstance(PgkObject object) {
  try {
    Impl& h = Host();
    switch (object) {
      case PGK_MSP_RECORD: return h.msp.data();
      case PGK_CMP_RECORD: return h.cmp.data();
      case PGK_CPR_RECORD: return h.cpr.data();
      case PGK_TNM_RECORD: return h.tnm.data();
      case PGK_LIB_RECORD: return h.lib.data();
      case PGK_RRU_RECORD: return h.rru.data();
      case PGK_LIB_TABLE: return &h.lib_table;
      case PGK_ACCESS_LIB: return &h.access_lib;
      case PGK_RRU_FILE: return &h.rru_file;
    }
  } catch (...) {
    NoteHostFailure();
  }
  return nullptr;
}

unsigned char* ResultBuffer(void) {
  ResultQueue& queue = ResultQueue::Process();
  try {
    return queue.AcquireBuffer();
  } catch (...) {  // the lock could not be taken: the buffer all the same
    NoteHostFailure();
    return queue.buffer();
  }
}

// ---- Dates ------------------------------------------------------------------

int32_t LoadDate(uint32_t packed) { return pgksi::calendar::SerialFromPacked(packed); }

uint32_t StoreDate(int32_t serial) { return pgksi::calendar::PackedFromSerial(serial); }

// ---- Calculation library ----------------------------------------------------

double O_SLDMSP(const char* loan, const char* concept_code, unsigned char flag1,
                unsigned char flag2) {
  try {
    Impl& h = Host();
    ++h.counts.balance;
    const double balance = h.calc().Balance(Text(loan), Text(concept_code));
    if (h.log != nullptr) {
      h.Log("O_SLDMSP",
            {std::string(Text(loan)), std::string(Text(concept_code)), Flag(flag1), Flag(flag2)},
            balance);
    }
    return balance;
  } catch (...) {
    NoteHostFailure();
    return 0;
  }
}

char* LEERVSV(const char* name, unsigned char flag, const char* description,
              const char* value_type, const char* default_value) {
  try {
    Impl& h = Host();
    ++h.counts.system_variable;
    std::string value = h.calc().SystemVariable(Text(name), Text(default_value));
    if (h.log != nullptr) {
      h.Log("LEERVSV",
            {std::string(Text(name)), Flag(flag), std::string(Text(description)),
             std::string(Text(value_type)), std::string(Text(default_value))},
            value);
    }
    return NewText(value);
  } catch (...) {
    NoteHostFailure();
    return nullptr;
  }
}

char* VARCPTGEN(const char* concept_code, const char* arg2, const char* arg3, const char* name,
                unsigned char flag) {
  try {
    Impl& h = Host();
    ++h.counts.concept_variable;
    std::string value = h.calc().ConceptVariable(Text(concept_code), Text(name));
    if (h.log != nullptr) {
      h.Log("VARCPTGEN",
            {std::string(Text(concept_code)), std::string(Text(arg2)), std::string(Text(arg3)),
             std::string(Text(name)), Flag(flag)},
            value);
    }
    return NewText(value);
  } catch (...) {
    NoteHostFailure();
    return nullptr;
  }
}

char* FNSQLFMT(const char* value) {
  try {
    Impl& h = Host();
    ++h.counts.sql_format;
    std::string literal = h.ledger != nullptr ? h.ledger->Quote(Text(value))
                                              : pgksi::standin::StandardSqlLiteral(Text(value));
    if (h.log != nullptr) h.Log("FNSQLFMT", {std::string(Text(value))}, literal);
    return NewText(literal);
  } catch (...) {
    NoteHostFailure();
    return nullptr;
  }
}

// ---- Data module ------------------------------------------------------------

void AppendResult(void) {
  try {
    const pgksi::standin::ResultEntry entry = ResultQueue::Process().Append();
    Impl& h = Host();
    ++h.counts.result;
    if (h.log != nullptr) h.Log("AppendResult", {entry.concept_code(), entry.amount()});
  } catch (...) {
    NoteHostFailure();
  }
}

void AppendTrace(void* rru_file) {
  try {
    Impl& h = Impl::FromHandle(rru_file);
    ++h.counts.trace;
    std::string text(reinterpret_cast<const char*>(h.rru.data()) + records::rru::Texto.offset,
                     records::rru::Texto.width);
    if (h.log != nullptr) h.Log("AppendTrace", {std::string(pgksi::payroll::TrimTrailingBlanks(text))});
    h.trace.push_back(std::move(text));
  } catch (...) {
    NoteHostFailure();
  }
}

void RunLedgerQuery(void* lib_table, const char* statement) {
  try {
    Impl& h = Impl::FromHandle(lib_table);
    ++h.counts.ledger_query;
    const std::string_view sql = Text(statement);
    if (h.log != nullptr) h.Log("RunLedgerQuery", {std::string(sql)});
    if (h.ledger == nullptr) {
      h.error = "no ledger";
      h.driver_error.clear();
      return;
    }
    if (h.ledger->Run(sql, h.error, h.driver_error)) {
      h.error.clear();
      h.driver_error.clear();
    }
  } catch (...) {
    NoteHostFailure();
  }
}

int NextLedgerRow(void* access_lib) {
  int result = 1;
  try {
    Impl& h = Impl::FromHandle(access_lib);
    ++h.counts.ledger_row;
    if (h.ledger != nullptr && h.ledger->Next(h.row)) {
      records::WriteReal(h.lib.data(), records::lib::Valor, h.row.valor);
      records::WriteReal(h.lib.data(), records::lib::Aplicado, h.row.aplicado);
      records::WriteText(h.lib.data(), records::lib::Marca, h.row.marca);
      result = 0;
    }
    if (h.log != nullptr) h.Log("NextLedgerRow", {}, static_cast<std::int64_t>(result));
  } catch (...) {
    NoteHostFailure();
  }
  return result;
}

// ---- Runtime ----------------------------------------------------------------

char* ErrorText(void) {
  try {
    return NewText(Host().error);
  } catch (...) {
    NoteHostFailure();
    return nullptr;
  }
}

char* DriverErrorText(void) {
  try {
    return NewText(Host().driver_error);
  } catch (...) {
    NoteHostFailure();
    return nullptr;
  }
}

void StopAlert(const char* text) {
  Impl* h = nullptr;
  try {
    h = &Host();
    ++h->counts.alert;
    if (h->log != nullptr) h->Log("StopAlert", {std::string(Text(text))});
    h->alert = std::string(Text(text));
  } catch (...) {
    NoteHostFailure();
  }
  // Without a host (it could not be created) the default policy holds.
  if (h == nullptr || h->alert_policy == pgksi::standin::AlertPolicy::kContinue) return;
  // The user ends the program. A handler that returns anyway still ends it.
  if (h->stop_handler) h->stop_handler();
  std::exit(3);
}

void SetClipboard(const char* text) {
  try {
    Impl& h = Host();
    ++h.counts.clipboard;
    if (h.log != nullptr) h.Log("SetClipboard", {std::string(Text(text))});
    h.clipboard = std::string(Text(text));
  } catch (...) {
    NoteHostFailure();
  }
}

void FreeText(char* text) { std::free(text); }

}  // extern "C"
