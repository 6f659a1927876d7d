#include <utility>

#include "standin/host.h"
#include "standin/host_impl.h"

namespace pgksi::standin {

ThreadHost& ThreadHost::Current() {
  static thread_local ThreadHost host;
  return host;
}

ThreadHost::ThreadHost() : impl_(std::make_unique<Impl>()) {}
ThreadHost::~ThreadHost() = default;

unsigned char* ThreadHost::msp() { return impl_->msp.data(); }
unsigned char* ThreadHost::cmp() { return impl_->cmp.data(); }
unsigned char* ThreadHost::cpr() { return impl_->cpr.data(); }
unsigned char* ThreadHost::tnm() { return impl_->tnm.data(); }
unsigned char* ThreadHost::lib() { return impl_->lib.data(); }
unsigned char* ThreadHost::rru() { return impl_->rru.data(); }
void ThreadHost::ClearRecords() { impl_->ClearRecords(); }

void ThreadHost::Reset() {
  ClearRecords();
  ClearRuntime();
  set_ledger(nullptr);
  set_library(nullptr);
  impl_->memory.ClearBalances();
  impl_->memory.ClearVariables();
  set_call_log(nullptr);
  impl_->trace.clear();
  set_alert_policy(AlertPolicy::kContinue);
  set_stop_handler({});
  ResetCounts();
}

void ThreadHost::set_ledger(Ledger* ledger) { impl_->ledger = ledger; }
Ledger* ThreadHost::ledger() const { return impl_->ledger; }

void ThreadHost::set_library(CalcLibrary* library) { impl_->library = library; }
MemoryCalcLibrary& ThreadHost::memory_library() { return impl_->memory; }

const std::vector<std::string>& ThreadHost::trace() const { return impl_->trace; }
std::vector<std::string> ThreadHost::TakeTrace() { return std::exchange(impl_->trace, {}); }

void ThreadHost::set_alert_policy(AlertPolicy policy) { impl_->alert_policy = policy; }
void ThreadHost::set_stop_handler(std::function<void()> handler) {
  impl_->stop_handler = std::move(handler);
}
const std::optional<std::string>& ThreadHost::alert() const { return impl_->alert; }
const std::optional<std::string>& ThreadHost::clipboard() const { return impl_->clipboard; }

void ThreadHost::ClearRuntime() {
  impl_->alert.reset();
  impl_->clipboard.reset();
  impl_->error.clear();
  impl_->driver_error.clear();
}

void ThreadHost::set_call_log(std::vector<HostCall>* log) { impl_->log = log; }

const HostCallCounts& ThreadHost::counts() const { return impl_->counts; }
void ThreadHost::ResetCounts() { impl_->counts = HostCallCounts{}; }

}  // namespace pgksi::standin
