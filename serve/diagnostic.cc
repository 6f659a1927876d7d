#include "serve/diagnostic.h"

#include <mutex>
#include <optional>

namespace pgksi::serve {
namespace {

struct Diagnostic {
  std::mutex loading;  // held while the plug-in is found, not while it is called
  std::optional<payroll::DiagnosticPlugin> plugin;
};

Diagnostic& TheDiagnostic() {
  static Diagnostic diagnostic;
  return diagnostic;
}

}  // namespace

const payroll::DiagnosticPlugin& ServiceDiagnosticPlugin() {
  Diagnostic& d = TheDiagnostic();
  std::lock_guard<std::mutex> lock(d.loading);
  if (!d.plugin) d.plugin = payroll::LoadDiagnosticPlugin(payroll::DefaultDiagnosticPluginPath());
  return *d.plugin;
}

}  // namespace pgksi::serve
