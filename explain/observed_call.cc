/*
 * Runs the diagnostic plug-in once on a loan and keeps a copy of each observation it reports.
 * LoadDiagnosticPlugin finds the entry point and the observer setter; ObserveCall sets up the
 * host, registers Record with the result's own vector, makes the call and collects the outcome.
 * PointsNamed and LastPoint then search the copied points.
 */
#include "explain/observed_call.h"

#include "call/plugin.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "call/host_session.h"
#include "standin/host.h"

namespace pgksi::payroll {
namespace {

// Thrown by the stop handler through the plug-in, which ends the call at its
// handler of host failures.
struct Stopped {};

void Record(void* context, const PgksiObservation* o) {
  auto* points = static_cast<std::vector<Observation>*>(context);
  try {
    Observation copy;
    copy.at = *o;
    copy.point = o->point != nullptr ? o->point : "";
    copy.sql_stmt = o->sql_stmt != nullptr ? o->sql_stmt : "";
    copy.at.point = nullptr;
    copy.at.sql_stmt = nullptr;
    points->push_back(std::move(copy));
  } catch (...) {
    // Out of memory: the point is lost, the call goes on as the plug-in's.
  }
}

}  // namespace

DiagnosticPlugin LoadDiagnosticPlugin(const std::string& path) {
  DiagnosticPlugin plugin;
  plugin.pgksi = LoadPlugin(path);
  // dlopen searches the library path for a name without a slash, so "x.so" becomes "./x.so", while
  // "bin/x.so" stays as it is.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Already loaded by LoadPlugin: this only finds the handle again.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* symbol = handle != nullptr ? dlsym(handle, "PGKSI_SetObserver") : nullptr;
  if (symbol == nullptr) {
    throw Error(ErrorKind::kFailure, "plug-in '" + path +
                                         "' is not the diagnostic plug-in: it exports no "
                                         "PGKSI_SetObserver");
  }
  static_assert(sizeof plugin.set_observer == sizeof symbol);
  // Copies the bytes because C++ does not guarantee a cast from an object pointer to a function
  // pointer.
  std::memcpy(&plugin.set_observer, &symbol, sizeof symbol);
  return plugin;
}

std::string DefaultDiagnosticPluginPath() { return DefaultLibraryPath("libpgksi_explain.so"); }

ObservedCall ObserveCall(const Loan& loan, const DiagnosticPlugin& plugin) {
  ObservedCall result;
  HostSession session(loan);
  standin::ThreadHost& host = standin::ThreadHost::Current();
  bool stopped = false;
  host.set_stop_handler([&stopped] {
    // Set before the throw: the plug-in catches Stopped itself, so this flag is what tells
    // CollectOutcome of the stop.
    stopped = true;
    throw Stopped();
  });
  plugin.set_observer(&Record, &result.points);
  plugin.pgksi();
  plugin.set_observer(nullptr, nullptr);
  host.set_stop_handler(nullptr);
  result.outcome = CollectOutcome(session.calls(), stopped);
  return result;
}

// The pointers lead into `call.points`, so `call` must outlive them unchanged.
std::vector<const Observation*> PointsNamed(const ObservedCall& call, const char* point) {
  std::vector<const Observation*> found;
  for (const Observation& o : call.points) {
    if (o.point == point) found.push_back(&o);
  }
  return found;
}

const Observation* LastPoint(const ObservedCall& call, const char* point) {
  const Observation* found = nullptr;
  for (const Observation& o : call.points) {
    // No early exit: a later match replaces an earlier one, so points A, B, A give the third for
    // A.
    if (o.point == point) found = &o;
  }
  return found;
}

}  // namespace pgksi::payroll
