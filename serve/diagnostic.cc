#include "serve/diagnostic.h"

#include <optional>

namespace pgksi::serve {
namespace {

struct Diagnostic {
  std::mutex turn;
  std::optional<payroll::DiagnosticPlugin> plugin;
};

Diagnostic& TheDiagnostic() {
  static Diagnostic diagnostic;
  return diagnostic;
}

}  // namespace

DiagnosticTurn::DiagnosticTurn() : lock_(TheDiagnostic().turn) {}

const payroll::DiagnosticPlugin& DiagnosticTurn::plugin() {
  Diagnostic& d = TheDiagnostic();
  if (!d.plugin) d.plugin = payroll::LoadDiagnosticPlugin(payroll::DefaultDiagnosticPluginPath());
  return *d.plugin;
}

}  // namespace pgksi::serve
