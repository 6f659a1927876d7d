// host/records.h: the host's record buffers, field by field.
//
// Every field that the calculation touches, at its byte offset from the start
// of its buffer. The bytes between the fields, and after the last one, belong
// to the host. Fields are read and written through the small memcpy-based
// accessors below, never by casting a struct over a buffer.
//
//   REAL   8 bytes   IEEE 754 double, little-endian
//   LONG   4 bytes   signed two's-complement, little-endian
//   DATE   4 bytes   day (byte 0), month (byte 1), year (bytes 2-3, unsigned
//                    16-bit); four zero bytes hold no date
//   text   n bytes   single-byte characters up to the first zero byte; a field
//                    of n bytes holds at most n - 1 characters
//
// This header is shared by the plug-in and by hosts that fill the buffers.
#ifndef PGKSI_HOST_RECORDS_H_
#define PGKSI_HOST_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "pgksi/host_abi.h"

namespace pgksi::records {

// A field's place in its buffer. `width` is the field's size in bytes; for a
// text it includes the terminator.
struct Field {
  std::size_t offset;
  std::size_t width;
};

// MSP:RECORD, the loan being settled.
namespace msp {
inline constexpr Field Empleado{0, 21};        // text: employee code
inline constexpr Field N_Prestamo{21, 57};     // text: loan number
inline constexpr Field F_Inicio{78, 4};        // DATE: start of the loan
inline constexpr Field Valor{82, 8};           // REAL: loan amount
inline constexpr Field Amortizacion{110, 4};   // LONG: days between installments
inline constexpr Field Tp_Cuota{127, 2};       // text: installment mode, "A" or "V"
inline constexpr Field Tasa{129, 8};           // REAL: yearly interest rate, percent
inline constexpr Field Per_I{145, 4};          // LONG: interest period, days (written)
inline constexpr Field F_Ult_Dscto{157, 4};    // DATE: last deduction
inline constexpr Field F_Ult_Int{161, 4};      // DATE: last interest date (written)
inline constexpr Field Cuota{167, 8};          // REAL: installment
inline constexpr Field Tasa_Seg{175, 8};       // REAL: insurance rate, percent
inline constexpr Field Base_Int{185, 2};       // text: "J" for actual days
}  // namespace msp

// CMP:RECORD, the concept under settlement.
namespace cmp {
inline constexpr Field Cpt_Capital{36, 5};  // concept code: capital
inline constexpr Field Cpt_Interes{46, 5};  // concept code: interest
inline constexpr Field Excluido{51, 8};     // REAL: taken off the balance
inline constexpr Field Cpt_Seguro{69, 5};   // concept code: insurance
inline constexpr Field Tope_Seg{82, 8};     // REAL: insurance threshold
}  // namespace cmp

// CPR:RECORD, the payroll period.
namespace cpr {
inline constexpr Field F_Ini{203, 4};  // DATE: first day
inline constexpr Field F_Fin{207, 4};  // DATE: last day
}  // namespace cpr

// TNM:RECORD, the payroll type.
namespace tnm {
inline constexpr Field Div_Seg{36, 8};  // REAL: premium divisor
inline constexpr Field Fac_Seg{44, 8};  // REAL: premium multiplier
inline constexpr Field Dias{52, 8};     // REAL: days per period
}  // namespace tnm

// LIB:RECORD, the current ledger row.
namespace lib {
inline constexpr Field Valor{64, 8};     // REAL: amount of the movement
inline constexpr Field Aplicado{72, 8};  // REAL: part already applied
inline constexpr Field Marca{82, 11};    // text: marker, at most 10 characters
}  // namespace lib

// RRU:RECORD, the trace record: 1500 characters, no terminator, blank-filled.
namespace rru {
inline constexpr Field Texto{0, 1500};
}  // namespace rru

// The GLO:TAB_N buffer: one result row. Bytes 5 to 12 belong to the host.
namespace tab_n {
inline constexpr Field Concepto{0, 5};  // concept code
inline constexpr Field Valor{13, 8};    // REAL: amount
}  // namespace tab_n

static_assert(msp::Base_Int.offset + msp::Base_Int.width == PGK_MSP_RECORD_SIZE);
static_assert(cmp::Tope_Seg.offset + cmp::Tope_Seg.width == PGK_CMP_RECORD_SIZE);
static_assert(cpr::F_Fin.offset + cpr::F_Fin.width == PGK_CPR_RECORD_SIZE);
static_assert(tnm::Dias.offset + tnm::Dias.width == PGK_TNM_RECORD_SIZE);
static_assert(lib::Marca.offset + lib::Marca.width == PGK_LIB_RECORD_SIZE);
static_assert(rru::Texto.offset + rru::Texto.width == PGK_RRU_RECORD_SIZE);
static_assert(tab_n::Valor.offset + tab_n::Valor.width == PGK_GLO_TAB_N_SIZE);

// ---- Accessors. REQUIRES: `record` holds at least f.offset + f.width bytes.
// The machine is little-endian, as the buffers are.

inline double ReadReal(const unsigned char* record, Field f) {
  double v;
  std::memcpy(&v, record + f.offset, sizeof v);
  return v;
}
inline void WriteReal(unsigned char* record, Field f, double v) {
  std::memcpy(record + f.offset, &v, sizeof v);
}

inline std::int32_t ReadLong(const unsigned char* record, Field f) {
  std::int32_t v;
  std::memcpy(&v, record + f.offset, sizeof v);
  return v;
}
inline void WriteLong(unsigned char* record, Field f, std::int32_t v) {
  std::memcpy(record + f.offset, &v, sizeof v);
}

// The DATE field's four bytes as one 32-bit value: year in the upper 16 bits,
// month in bits 8 to 15, day in bits 0 to 7. LoadDate turns it into a serial
// day number.
inline std::uint32_t ReadPackedDate(const unsigned char* record, Field f) {
  std::uint32_t v;
  std::memcpy(&v, record + f.offset, sizeof v);
  return v;
}
inline void WritePackedDate(unsigned char* record, Field f, std::uint32_t v) {
  std::memcpy(record + f.offset, &v, sizeof v);
}

// The text up to its terminator. A field without one inside its width (which
// a host must not hand over) reads as its whole width.
inline std::string_view ReadText(const unsigned char* record, Field f) {
  const char* p = reinterpret_cast<const char*>(record + f.offset);
  const void* nul = std::memchr(p, 0, f.width);
  std::size_t n = nul ? static_cast<const char*>(nul) - p : f.width;
  return {p, n};
}

// Stores `text` cut to f.width - 1 characters, followed by the terminator.
// Returns false when the text was cut.
inline bool WriteText(unsigned char* record, Field f, std::string_view text) {
  std::size_t n = text.size() < f.width ? text.size() : f.width - 1;
  std::memcpy(record + f.offset, text.data(), n);
  record[f.offset + n] = 0;
  return n == text.size();
}

}  // namespace pgksi::records

#endif  // PGKSI_HOST_RECORDS_H_
