#include <pthread.h>

#include <memory>
#include <new>
#include <utility>

#include "standin/host.h"
#include "standin/host_impl.h"

namespace pgksi::standin {
namespace {

// Outside the Impl, so that a failure to create the host can be noted too.
thread_local bool host_failed = false;

}  // namespace

void NoteHostFailure() noexcept { host_failed = true; }

namespace {

// operator new calls it when memory runs out, on any thread, in the host, the
// plug-in or its caller alike. The plug-in ends a call quietly when its own
// allocation fails, so this is how such a call is told apart: the failure is
// noted on the thread, and the allocation fails as it would have.
void NoteAllocationFailure() {
  NoteHostFailure();
  throw std::bad_alloc();
}

}  // namespace

bool ThreadHost::failed() const { return host_failed; }
void ThreadHost::ClearFailed() { host_failed = false; }

// A thread_local object with a destructor registers it at its first use on a
// thread, and glibc ends the program when that registration runs out of
// memory. So the thread's host is held by a plain pointer and destroyed at
// the thread's end through a thread-specific key, whose use allocates
// nothing; a host that cannot be made is a std::bad_alloc like any other.
// The main thread's host lives until the process ends.
ThreadHost& ThreadHost::Current() {
  static thread_local ThreadHost* host = nullptr;
  if (host == nullptr) {
    static const pthread_key_t key = [] {
      pthread_key_t k;
      if (pthread_key_create(&k, [](void* h) { delete static_cast<ThreadHost*>(h); }) != 0) {
        throw std::bad_alloc();
      }
      return k;
    }();
    std::unique_ptr<ThreadHost> made(new ThreadHost);
    if (pthread_setspecific(key, made.get()) != 0) throw std::bad_alloc();
    host = made.release();
  }
  return *host;
}

ThreadHost::ThreadHost() : impl_(std::make_unique<Impl>()) {
  // Installed with the first host, unless the program has a handler of its own.
  static const bool installed = [] {
    if (std::get_new_handler() == nullptr) std::set_new_handler(NoteAllocationFailure);
    return true;
  }();
  (void)installed;
}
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
  ClearFailed();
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
