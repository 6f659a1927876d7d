/*
 * Turns the values of a settlement into fixed-width trace records. Each writer for a particular
 * line hands its arguments to the matching pure builder, and WriteTraceLine stores the text and
 * appends it to the trace. The builders share the date and number formatters, so a value form
 * looks the same in every line.
 */
#include "host/trace.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/calendar.h"
#include "host/records.h"
#include "host/text.h"
#include "host/views.h"
#include "pgksi/host_abi.h"

namespace pgksi::trace {

std::string FormatDate(std::int64_t serial) {
  // An absent date leaves its label with nothing after it, so the line keeps all its labels.
  if (serial <= 0) return {};
  const calendar::CivilDate d = calendar::FromSerial(serial);
  // The widths in the format are minimums. Even the widest int and long long values fit: 11 + 1 +
  // 11 + 1 + 20 characters and the terminator make 45 bytes.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04lld", d.day, d.month,
                static_cast<long long>(d.year));
  return buf;
}

std::string FormatRealDate(double serial) { return FormatDate(views::ToLong(serial)); }

std::string FormatWholeReal(double days) {
  // The two REALs of the control line are sums and differences of whole
  // numbers; "%.0f" writes any whole double exactly. Adding 0.0 turns a
  // negative zero into 0, so that no "-0" appears.
  char buf[400];
  // Truncation comes first because "%.0f" alone would round: 2.7 gives "2", not "3". The largest
  // double has 309 digits, which fits with sign and terminator.
  std::snprintf(buf, sizeof buf, "%.0f", std::trunc(days) + 0.0);
  return buf;
}

std::string StartLine(std::string_view n_prestamo, std::string_view empleado,
                      std::int32_t f_inicio) {
  std::string line;
  line.append(" INICIA PGDTa").append(n_prestamo);
  line.append(" EMPLEADO ").append(empleado);
  line.append("  msp:f_inicio ").append(FormatDate(f_inicio));
  return line;
}

std::string ControlLine(double f_pagar, double f_ct_ctl, double f_ult_dscto,
                        double amortizacion, double nva_amo, std::int32_t f_fin,
                        std::int32_t dias_exc, unsigned sepaga) {
  std::string line;
  // The first three dates arrive as REALs and need FormatRealDate; f_fin is already a serial day
  // number.
  line.append(" FPAGAR$ ").append(FormatRealDate(f_pagar));
  line.append(" FCTCTL$ ").append(FormatRealDate(f_ct_ctl));
  line.append(" MSPF_Ult_Dscto$ ").append(FormatRealDate(f_ult_dscto));
  line.append(" MSPAmortizacion$ ").append(FormatWholeReal(amortizacion));
  line.append(" NVAAMO$ ").append(FormatWholeReal(nva_amo));
  line.append(" CPR:F_Fin ").append(FormatDate(f_fin));
  line.append(" DiasExc# ").append(std::to_string(dias_exc));
  line.append(" 0-No se paga, 1-si se paga ").append(std::to_string(sepaga));
  return line;
}

std::string NoInterestLine(std::string_view n_prestamo, std::string_view empleado,
                           std::int32_t f_ult_int, std::int32_t per_i, std::int32_t f_fin,
                           std::int32_t dias_exc) {
  std::string line;
  line.append("Prestamo ").append(text::TrimTrailingBlanks(n_prestamo));
  line.append(" empleado ").append(text::TrimTrailingBlanks(empleado));
  line.append(" Intereses No Generados ");
  // Only the operands are written; the sums are neither computed nor compared here.
  line.append(" MSP:F_Ult_Int ").append(FormatDate(f_ult_int));
  line.append(" + MSP:Per_I ").append(std::to_string(per_i));
  line.append(" Mayor que CPR:F_Fin ").append(FormatDate(f_fin));
  line.append(" +  DiasExc# ").append(std::to_string(dias_exc));
  return line;
}

void StoreTraceText(unsigned char* rru_record, std::string_view line) {
  static_assert(records::rru::Texto.width == kTraceWidth);
  unsigned char* texto = rru_record + records::rru::Texto.offset;
  // A line of 1600 characters loses its last 100 and leaves nothing to fill; one of 200 gets 1300
  // blanks.
  const std::size_t n = line.size() < kTraceWidth ? line.size() : kTraceWidth;
  std::memcpy(texto, line.data(), n);
  // The fill also wipes what a longer previous line left in the record.
  std::memset(texto + n, ' ', kTraceWidth - n);
}

void WriteTraceLine(std::string_view line) {
  // AppendTrace receives only the file object, so the text must already be in the thread's record.
  StoreTraceText(views::ThreadRecord(PGK_RRU_RECORD), line);
  ::AppendTrace(::ThreadInstance(PGK_RRU_FILE));
}

void WriteStartLine(std::string_view n_prestamo, std::string_view empleado,
                    std::int32_t f_inicio) {
  WriteTraceLine(StartLine(n_prestamo, empleado, f_inicio));
}

// The five doubles in a row would compile in any order, so keep this list, the call below and
// ControlLine in step.
void WriteControlLine(double f_pagar, double f_ct_ctl, double f_ult_dscto,
                      double amortizacion, double nva_amo, std::int32_t f_fin,
                      std::int32_t dias_exc, unsigned sepaga) {
  WriteTraceLine(ControlLine(f_pagar, f_ct_ctl, f_ult_dscto, amortizacion, nva_amo, f_fin,
                             dias_exc, sepaga));
}

void WriteNoInterestLine(std::string_view n_prestamo, std::string_view empleado,
                         std::int32_t f_ult_int, std::int32_t per_i, std::int32_t f_fin,
                         std::int32_t dias_exc) {
  WriteTraceLine(NoInterestLine(n_prestamo, empleado, f_ult_int, per_i, f_fin, dias_exc));
}

}  // namespace pgksi::trace
