// host/trace.h: the lines of the trace file RRU.
//
// A traced call writes up to three lines, in this order: the start line, the
// control line of the payment-due control and the no-interest line of the
// day-count interest method. The callers decide when; the Write* operations
// write unconditionally. Each line is built by a pure function (testable
// without a host) and stored by WriteTraceLine.
//
// Value forms in the lines:
//   date        dd.mm.yyyy, day and month with two digits, the year in full;
//               a serial day number of 0 or less (no date) is the empty text
//   REAL date   the REAL truncated toward zero to a serial day number
//               (held at the 32-bit bounds, NaN 0), then written as a date
//   REAL        a whole number of days, as plain digits ("30", "-5", "0")
//   whole       decimal digits, a minus sign ahead of a negative value
#ifndef PGKSI_HOST_TRACE_H_
#define PGKSI_HOST_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pgksi::trace {

// The width of RRU:Texto: every trace record holds exactly this many
// characters, the line followed by blanks.
inline constexpr std::size_t kTraceWidth = 1500;

// ---- Value forms

std::string FormatDate(std::int64_t serial);
std::string FormatRealDate(double serial);
std::string FormatWholeReal(double days);

// ---- Lines

// " INICIA PGDTa", the loan number as stored, " EMPLEADO ", the employee code
// as stored, "  msp:f_inicio ", the start date.
std::string StartLine(std::string_view n_prestamo, std::string_view empleado,
                      std::int32_t f_inicio);

// The decision of the payment-due control: due date, control date, date of
// the last deduction, amortization days, days to the control date, period
// end, February excess and the pay flag.
std::string ControlLine(double f_pagar, double f_ct_ctl, double f_ult_dscto,
                        double amortizacion, double nva_amo, std::int32_t f_fin,
                        std::int32_t dias_exc, unsigned sepaga);

// "Prestamo " and the loan number and employee code, both trimmed, then why
// no interest is due: last interest date plus interest period beyond the
// period end plus the February excess.
std::string NoInterestLine(std::string_view n_prestamo, std::string_view empleado,
                           std::int32_t f_ult_int, std::int32_t per_i, std::int32_t f_fin,
                           std::int32_t dias_exc);

// Stores `line` into the RRU:Texto field of `rru_record`: its first
// kTraceWidth characters, blank-filled to kTraceWidth. REQUIRES: rru_record
// holds at least kTraceWidth bytes. Nothing else of the record is touched.
void StoreTraceText(unsigned char* rru_record, std::string_view line);

// ---- Writers: on the calling thread's RRU:RECORD and trace file RRU.

// Stores `line` into RRU:Texto and appends the record to RRU. The outcome of
// the append is not known and not needed: a lost line changes nothing else.
void WriteTraceLine(std::string_view line);

void WriteStartLine(std::string_view n_prestamo, std::string_view empleado,
                    std::int32_t f_inicio);
void WriteControlLine(double f_pagar, double f_ct_ctl, double f_ult_dscto,
                      double amortizacion, double nva_amo, std::int32_t f_fin,
                      std::int32_t dias_exc, unsigned sepaga);
void WriteNoInterestLine(std::string_view n_prestamo, std::string_view empleado,
                         std::int32_t f_ult_int, std::int32_t per_i, std::int32_t f_fin,
                         std::int32_t dias_exc);

}  // namespace pgksi::trace

#endif  // PGKSI_HOST_TRACE_H_
