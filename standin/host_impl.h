// standin/host_impl.h: the state of one thread's host, shared by the C
// interface (host_abi.cc) and ThreadHost (thread_host.cc). Not installed.
#ifndef PGKSI_STANDIN_HOST_IMPL_H_
#define PGKSI_STANDIN_HOST_IMPL_H_

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/host.h"
#include "standin/ledger.h"

namespace pgksi::standin {

// Notes on the calling thread that the host answered a request of the
// plug-in with a default because it failed (ThreadHost::failed). Never
// throws, allocates nothing: it works when the thread's host itself could
// not be created.
void NoteHostFailure() noexcept;

struct ThreadHost::Impl {
  // What ThreadInstance hands out for LIB, ACCESS:LIB and RRU: the address of
  // one of these, which leads back to the host that owns the object.
  struct Handle {
    Impl* owner;
  };

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The host that `handle` belongs to; the calling thread's for nullptr.
  static Impl& FromHandle(void* handle) {
    return handle != nullptr ? *static_cast<Handle*>(handle)->owner : ThreadHost::Current().impl();
  }

  CalcLibrary& calc() { return library != nullptr ? *library : memory; }

  // Appends one call to the log. REQUIRES: log != nullptr; callers test it
  // first, so that a host without a log builds no arguments at all.
  void Log(const char* op, std::initializer_list<CallValue> args,
           std::optional<CallValue> result = std::nullopt) {
    log->push_back(HostCall{op, std::vector<CallValue>(args), std::move(result)});
  }

  void ClearRecords() {
    msp.fill(0);
    cmp.fill(0);
    cpr.fill(0);
    tnm.fill(0);
    lib.fill(0);
    rru.fill(0);
  }

  // Record buffers, zeroed at creation.
  alignas(16) std::array<unsigned char, PGK_MSP_RECORD_SIZE> msp{};
  alignas(16) std::array<unsigned char, PGK_CMP_RECORD_SIZE> cmp{};
  alignas(16) std::array<unsigned char, PGK_CPR_RECORD_SIZE> cpr{};
  alignas(16) std::array<unsigned char, PGK_TNM_RECORD_SIZE> tnm{};
  alignas(16) std::array<unsigned char, PGK_LIB_RECORD_SIZE> lib{};
  alignas(16) std::array<unsigned char, PGK_RRU_RECORD_SIZE> rru{};

  Handle lib_table{this};
  Handle access_lib{this};
  Handle rru_file{this};

  Ledger* ledger = nullptr;        // not owned
  CalcLibrary* library = nullptr;  // not owned; nullptr selects `memory`
  MemoryCalcLibrary memory;
  LedgerRow row;  // reused by NextLedgerRow, so that rows allocate nothing

  std::vector<std::string> trace;  // each record's whole RRU:Texto

  AlertPolicy alert_policy = AlertPolicy::kContinue;
  std::function<void()> stop_handler;  // empty: std::exit(3)
  std::optional<std::string> alert;
  std::optional<std::string> clipboard;
  std::string error;         // ErrorText
  std::string driver_error;  // DriverErrorText

  std::vector<HostCall>* log = nullptr;  // not owned
  HostCallCounts counts;
};

}  // namespace pgksi::standin

#endif  // PGKSI_STANDIN_HOST_IMPL_H_
