// The capital rule: what the interest left of the payment becomes the capital
// deduction, bounded by the balance and by the part of it that the amounts
// still pending in the ledger LIB leave free. Nothing is rounded; only the
// noise of summing the ledger rows is cut to 0.
#include <string>

#include "calc/numbers.h"
#include "calc/observe.h"
#include "calc/rules.h"
#include "host/services.h"
#include "host/text.h"
#include "host/views.h"

namespace pgksi::calc {
namespace {

// Sums into Pendiente what the ledger rows of this employee's loan still
// have pending, in the order the query delivers them.
void LedgerPass(Call& call) {
  WorkArea& w = *call.WorkArea;
  const views::Msp msp = views::Msp::Current();
  const views::Lib lib = views::Lib::Current();
  void* const lib_table = ::ThreadInstance(PGK_LIB_TABLE);
  void* const access_lib = ::ThreadInstance(PGK_ACCESS_LIB);

  // The employee code and loan number enter only as the SQL literals that
  // the host makes of them, never as raw text.
  std::string statement = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
  statement += host::FNSQLFMT(msp.Empleado());
  statement += " AND ";
  statement += " LIB.N_PRESTAMO = ";
  statement += host::FNSQLFMT(msp.N_Prestamo());
  statement += " ORDER BY LIB.FECHA";
  call.SqlStmt->Set(statement);
  const std::string_view sql = text::TrimTrailingBlanks(call.SqlStmt->view());

  host::RunLedgerQuery(lib_table, sql);
  PGKSI_OBSERVE(call, "capital.ledger_query");

  // A failed query is the one failure the user sees. When the user goes on,
  // the statement goes to the clipboard and the rows are read all the same.
  const std::string error = host::ErrorText();
  if (!text::IsBlank(error)) {
    host::StopAlert(error + " LIB  " + host::DriverErrorText());
    host::SetClipboard(sql);
  }

  // A row counts when it is marked and its amount is positive; what is left
  // of it is pending, so an over-applied row lowers the sum.
  while (host::NextLedgerRow(access_lib) == 0) {
    PGKSI_OBSERVE(call, "capital.ledger_row");
    if (!text::IsBlank(lib.Marca()) && lib.Valor() > 0) {
      w.Pendiente = w.Pendiente + (lib.Valor() - lib.Aplicado());
      PGKSI_OBSERVE(call, "capital.ledger_row_counted");
    }
  }
}

}  // namespace

void CapitalRule(Call& call) {
  WorkArea& w = *call.WorkArea;
  const views::Msp msp = views::Msp::Current();
  const views::Cmp cmp = views::Cmp::Current();

  // The payment less the interest, as the interest rule left both.
  w.Pago = w.Pago - w.Interes;
  PGKSI_OBSERVE(call, "capital.payment");

  // No more than the balance, as returned: not rounded, nothing excluded.
  w.Saldo = host::O_SLDMSP(msp.N_Prestamo(), cmp.Cpt_Capital());
  if (w.Saldo < w.Pago) w.Pago = w.Saldo;
  PGKSI_OBSERVE(call, "capital.balance_cap");

  if (!text::GreaterThanEmpty(cmp.Cpt_Capital())) return;
  PGKSI_OBSERVE(call, "capital.concept");

  // No more than the balance leaves free of the pending amounts.
  w.Pendiente = 0;
  LedgerPass(call);
  PGKSI_OBSERVE(call, "capital.pending");
  if (w.Pendiente > w.Saldo - w.Pago) {
    w.Pago = w.Saldo - w.Pendiente;
    // Pending rows that take up the whole balance are summed in floating
    // point, and their sum differs from the balance by noise (0.1 + 0.2 +
    // 724.53 falls 1.1e-13 short of 724.83): in exact arithmetic the amount
    // is 0, and a "capital" of 1e-13 would be charged every period. Only
    // such noise is cut; a real residue, even of a cent, stays as computed.
    if (w.Pago != 0 && IsSumNoise(w.Pago, w.Saldo, w.Pendiente)) {
      PGKSI_OBSERVE_FIGURE(call, "capital.sum_noise", w.Pago);
      w.Pago = 0;
    }
  }
  PGKSI_OBSERVE(call, "capital.pending_cap");

  if (IsPayable(w.Pago)) host::AppendResult(cmp.Cpt_Capital(), w.Pago);
}

}  // namespace pgksi::calc
