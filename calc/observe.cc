// The observer of the diagnostic plug-in (calc/observe.h): built only with
// PGKSI_OBSERVER, into libpgksi_explain.so.
#include "calc/observe.h"

#include <cstring>
#include <string_view>

#include "calc/call.h"
#include "host/views.h"

namespace pgksi::calc {
namespace {

// One observer per thread, as each thread has its own host records. The
// plug-in is loaded by dlopen: in the initial-exec model these two pointers
// live in the static TLS that the loader keeps spare for such libraries, so
// that reading them is a plain load and no thread needs a dynamic TLS block
// for this library (the leak checker of the sanitizer builds misreads those
// blocks of dlopen'd libraries and stops the program).
[[gnu::tls_model("initial-exec")]] thread_local PgksiObserver observer = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local void* observer_context = nullptr;

// Cuts the text to N - 1 characters so that the terminator fits: a char[5] field keeps at most 4.
// N is deduced from the array, so the bound follows the field's declared size.
template <std::size_t N>
void CopyText(char (&to)[N], std::string_view from) {
  const std::size_t n = from.size() < N - 1 ? from.size() : N - 1;
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// Being noexcept, it lets no exception of the observer unwind into the rule: one that escapes ends
// the process.
void Report(const Call& call, const char* point, bool has_figure, double figure) noexcept {
  if (observer == nullptr) return;
  // Zeroed first, so the work area's figures read 0 when the call has no work area.
  PgksiObservation o{};
  o.point = point;
  o.has_figure = has_figure ? 1 : 0;
  o.figure = figure;
  o.traza = call.Traza;
  o.se_paga = call.SePaga;
  CopyText(o.tp_calc_int, call.TpCalcInt.view());
  CopyText(o.ctl_pag, call.CtlPag.view());
  // The statement is kept as a terminated host text in its buffer.
  o.sql_stmt = call.SqlStmt ? call.SqlStmt->view().data() : "";
  if (call.WorkArea) {
    const WorkArea& w = *call.WorkArea;
    o.pago = w.Pago;
    o.interes = w.Interes;
    o.saldo = w.Saldo;
    o.pendiente = w.Pendiente;
    o.seguro = w.Seguro;
    o.dias = w.Dias;
    o.dias_int = w.DiasInt;
    o.base_anual = w.BaseAnual;
    o.factor_int = w.FactorInt;
    o.saldo_bruto = w.SaldoBruto;
    o.dias_exc = w.DiasExc;
    o.f_fin_int = w.FFinInt;
    o.f_ult_dscto = w.FUltDscto;
    o.amortizacion = w.Amortizacion;
    o.f_ct_ctl = w.FCtCtl;
    o.f_pagar = w.FPagar;
    o.nva_amo = w.NvaAmo;
  }
  const views::Lib lib = views::Lib::Current();
  o.lib_valor = lib.Valor();
  o.lib_aplicado = lib.Aplicado();
  CopyText(o.lib_marca, lib.Marca());
  // The observation is a local of this function, so an observer must copy whatever it keeps after
  // returning.
  observer(observer_context, &o);
}

}  // namespace

void Observe(const Call& call, const char* point) noexcept { Report(call, point, false, 0); }

void ObserveFigure(const Call& call, const char* point, double figure) noexcept {
  Report(call, point, true, figure);
}

}  // namespace pgksi::calc

// A thread that has not called this reports nothing, since its observer starts null and Report
// then returns before copying.
extern "C" __attribute__((visibility("default"))) void PGKSI_SetObserver(
    PgksiObserver fn, void* context) noexcept {
  pgksi::calc::observer = fn;
  pgksi::calc::observer_context = context;
}
