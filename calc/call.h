// calc/call.h: the state of one call of PGKSI.
//
// A Call holds the six locals of the procedure and, through them, the work
// area that the rules share. It is created when the call starts, with every
// value at its start value, and destroyed before the call returns, so nothing
// passes from one call to the next. The rules (calc/rules.h) reach its
// members by name; their names are those of the system.
#ifndef PGKSI_CALC_CALL_H_
#define PGKSI_CALC_CALL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace pgksi::calc {

// A host text of N bytes: at most N - 1 characters. A longer value stored
// into it is cut.
template <std::size_t N>
class HostText {
 public:
  static_assert(N >= 1);
  static constexpr std::size_t kMaxLength = N - 1;

  HostText() { bytes_[0] = 0; }

  // Stores the first kMaxLength characters of `t`.
  void Set(std::string_view t) {
    size_ = t.size() < kMaxLength ? t.size() : kMaxLength;
    std::memcpy(bytes_, t.data(), size_);
    bytes_[size_] = 0;
  }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  std::size_t size_ = 0;
  char bytes_[N];
};

// The ledger statement's buffer: 10040 bytes, at most 10039 characters.
inline constexpr std::size_t kSqlStmtSize = 10040;

// The record through which the rules of one call keep and pass their values.
// Dates are serial day numbers; fields that hold dates or day counts hold
// whole numbers. Between rules only Pago and Interes pass (interest to
// capital); every other field is set by the rule that reads it.
struct WorkArea {
  double Pago = 0;          // payment of the period; the capital deduction at the end
  double Interes = 0;       // interest of the period
  double Saldo = 0;         // outstanding balance as the running rule uses it
  double Pendiente = 0;     // sum of the amounts still pending in the ledger
  double Seguro = 0;        // insurance premium of the period
  std::int32_t Dias = 0;    // days of the period (PeriodDays)
  double DiasInt = 0;       // days of interest
  double BaseAnual = 0;     // days of the interest year: 360, 365 or 366
  double FactorInt = 0;     // interest factor of the period
  double SaldoBruto = 0;    // balance as returned (day-count interest method)
  std::int32_t DiasExc = 0; // February excess days (FebruaryExcess)
  double FFinInt = 0;       // last day of interest
  double FUltDscto = 0;     // date from which the next installment is counted
  double Amortizacion = 0;  // days between installments
  double FCtCtl = 0;        // control date: period end plus February excess
  double FPagar = 0;        // due date of the next installment
  double NvaAmo = 0;        // days from FUltDscto to the control date
};

// The locals of one call, in the order in which they get their start values.
// The statement buffer and the work area are allocated here (which may throw
// std::bad_alloc) and released in the reverse order: WorkArea, then SqlStmt.
struct Call {
  std::uint8_t Traza = 0;  // trace switch, from Msp:DebugPgKSI
  std::unique_ptr<HostText<kSqlStmtSize>> SqlStmt = std::make_unique<HostText<kSqlStmtSize>>();
  HostText<5> TpCalcInt;   // value of MSP:TpCalcInt (interest method)
  HostText<5> CtlPag;      // value of Msp:CtlPag (payment control switch)
  std::uint8_t SePaga = 0; // pay flag: the amount rules run only while it is set
  std::unique_ptr<calc::WorkArea> WorkArea = std::make_unique<calc::WorkArea>();
};

}  // namespace pgksi::calc

#endif  // PGKSI_CALC_CALL_H_
