// calc/observe.h: the observation points of the rules.
//
// PGKSI_OBSERVE(call, "interest.factor") marks a point of a rule where the
// work area and the call's locals hold figures worth showing: after each
// rule, and wherever a working figure is final. PGKSI_OBSERVE_FIGURE(call,
// point, value) does the same and passes one of the rule's own locals (a
// figure that the work area does not keep, such as the balance before it is
// rounded).
//
// In the plug-in (libpgksi.so) both macros expand to nothing: their
// arguments are not evaluated, and the plug-in's code is what it would be
// without them. The diagnostic plug-in (libpgksi_explain.so) is built from
// the same sources with PGKSI_OBSERVER defined; there each point copies the
// work area and the locals into a PgksiObservation and hands it to the
// observer registered with PGKSI_SetObserver, which `pgksi explain` uses to
// show why a period's amounts were what they were.
#ifndef PGKSI_CALC_OBSERVE_H_
#define PGKSI_CALC_OBSERVE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One observation: the point's name, the locals of the call, its work area,
   and the ledger record as the capital rule last read it. Texts end with a
   terminator; `sql_stmt` stays valid only during the observer's call. Dates
   and day counts are as the work area keeps them (serial day numbers). */
typedef struct PgksiObservation {
  const char* point;     /* "interest.factor" */
  int has_figure;        /* 1 when `figure` holds the point's local figure */
  double figure;

  /* The call's locals. */
  uint8_t traza;
  uint8_t se_paga;
  char tp_calc_int[5];
  char ctl_pag[5];
  const char* sql_stmt;

  /* The work area. */
  double pago;
  double interes;
  double saldo;
  double pendiente;
  double seguro;
  int32_t dias;
  double dias_int;
  double base_anual;
  double factor_int;
  double saldo_bruto;
  int32_t dias_exc;
  double f_fin_int;
  double f_ult_dscto;
  double amortizacion;
  double f_ct_ctl;
  double f_pagar;
  double nva_amo;

  /* LIB:RECORD as the host last filled it. */
  double lib_valor;
  double lib_aplicado;
  char lib_marca[11];
} PgksiObservation;

/* Called at every observation point on the calling thread. */
typedef void (*PgksiObserver)(void* context, const PgksiObservation* observation);

/* Exported by the diagnostic plug-in only: sets the calling thread's
   observer (NULL: none). */
typedef void (*PgksiSetObserverFn)(PgksiObserver observer, void* context);

#ifdef __cplusplus
}
#endif

#ifdef PGKSI_OBSERVER

namespace pgksi::calc {
struct Call;
// Reports `point` of `call` to the calling thread's observer, if any.
void Observe(const Call& call, const char* point) noexcept;
void ObserveFigure(const Call& call, const char* point, double figure) noexcept;
}  // namespace pgksi::calc

#define PGKSI_OBSERVE(call, point) ::pgksi::calc::Observe((call), (point))
#define PGKSI_OBSERVE_FIGURE(call, point, value) \
  ::pgksi::calc::ObserveFigure((call), (point), static_cast<double>(value))

#else

#define PGKSI_OBSERVE(call, point) ((void)0)
#define PGKSI_OBSERVE_FIGURE(call, point, value) ((void)0)

#endif  // PGKSI_OBSERVER

#endif  // PGKSI_CALC_OBSERVE_H_
