// host/views.h: the calling thread's host records, field by field.
//
// Each view wraps the calling thread's instance of one record buffer, as
// ThreadInstance hands it out, and reads or writes its fields through the
// accessors of host/records.h. Views own nothing: the host owns the buffers.
// They read every field afresh at each use, and a DATE field through LoadDate
// each time, so a value just written is what the next read sees.
//
// Texts come back as views into the host buffer, up to the terminator and
// with their trailing blanks. They stay valid while the host keeps the buffer.
#ifndef PGKSI_HOST_VIEWS_H_
#define PGKSI_HOST_VIEWS_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "host/records.h"
#include "pgksi/host_abi.h"

namespace pgksi::views {

// The calling thread's instance of a record buffer.
inline unsigned char* ThreadRecord(PgkObject record) {
  return static_cast<unsigned char*>(::ThreadInstance(record));
}

// A DATE field as a serial day number (0 for no date), and back.
inline std::int32_t ReadDate(const unsigned char* record, records::Field f) {
  return ::LoadDate(records::ReadPackedDate(record, f));
}
inline void WriteDate(unsigned char* record, records::Field f, std::int32_t serial) {
  records::WritePackedDate(record, f, ::StoreDate(serial));
}

// A REAL taken as a LONG: truncated toward zero and held at the 32-bit
// bounds, so that no conversion of a host value can overflow; NaN gives 0.
inline std::int32_t ToLong(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// MSP:RECORD, the loan being settled.
class Msp {
 public:
  static Msp Current() { return Msp(ThreadRecord(PGK_MSP_RECORD)); }
  explicit Msp(unsigned char* record) : r_(record) {}

  std::string_view Empleado() const { return records::ReadText(r_, records::msp::Empleado); }
  std::string_view N_Prestamo() const { return records::ReadText(r_, records::msp::N_Prestamo); }
  std::int32_t F_Inicio() const { return ReadDate(r_, records::msp::F_Inicio); }
  double Valor() const { return records::ReadReal(r_, records::msp::Valor); }
  std::int32_t Amortizacion() const { return records::ReadLong(r_, records::msp::Amortizacion); }
  std::string_view Tp_Cuota() const { return records::ReadText(r_, records::msp::Tp_Cuota); }
  double Tasa() const { return records::ReadReal(r_, records::msp::Tasa); }
  std::int32_t Per_I() const { return records::ReadLong(r_, records::msp::Per_I); }
  std::int32_t F_Ult_Dscto() const { return ReadDate(r_, records::msp::F_Ult_Dscto); }
  std::int32_t F_Ult_Int() const { return ReadDate(r_, records::msp::F_Ult_Int); }
  double Cuota() const { return records::ReadReal(r_, records::msp::Cuota); }
  double Tasa_Seg() const { return records::ReadReal(r_, records::msp::Tasa_Seg); }
  std::string_view Base_Int() const { return records::ReadText(r_, records::msp::Base_Int); }

  // The two fields that the calculation writes.
  void SetPer_I(std::int32_t days) { records::WriteLong(r_, records::msp::Per_I, days); }
  void SetF_Ult_Int(std::int32_t serial) { WriteDate(r_, records::msp::F_Ult_Int, serial); }

 private:
  unsigned char* r_;
};

// CMP:RECORD, the concept under settlement.
class Cmp {
 public:
  static Cmp Current() { return Cmp(ThreadRecord(PGK_CMP_RECORD)); }
  explicit Cmp(const unsigned char* record) : r_(record) {}

  std::string_view Cpt_Capital() const { return records::ReadText(r_, records::cmp::Cpt_Capital); }
  std::string_view Cpt_Interes() const { return records::ReadText(r_, records::cmp::Cpt_Interes); }
  double Excluido() const { return records::ReadReal(r_, records::cmp::Excluido); }
  std::string_view Cpt_Seguro() const { return records::ReadText(r_, records::cmp::Cpt_Seguro); }
  double Tope_Seg() const { return records::ReadReal(r_, records::cmp::Tope_Seg); }

 private:
  const unsigned char* r_;
};

// CPR:RECORD, the payroll period.
class Cpr {
 public:
  static Cpr Current() { return Cpr(ThreadRecord(PGK_CPR_RECORD)); }
  explicit Cpr(const unsigned char* record) : r_(record) {}

  std::int32_t F_Ini() const { return ReadDate(r_, records::cpr::F_Ini); }
  std::int32_t F_Fin() const { return ReadDate(r_, records::cpr::F_Fin); }

 private:
  const unsigned char* r_;
};

// TNM:RECORD, the payroll type.
class Tnm {
 public:
  static Tnm Current() { return Tnm(ThreadRecord(PGK_TNM_RECORD)); }
  explicit Tnm(const unsigned char* record) : r_(record) {}

  double Div_Seg() const { return records::ReadReal(r_, records::tnm::Div_Seg); }
  double Fac_Seg() const { return records::ReadReal(r_, records::tnm::Fac_Seg); }
  double Dias() const { return records::ReadReal(r_, records::tnm::Dias); }

 private:
  const unsigned char* r_;
};

// LIB:RECORD, the ledger row that NextLedgerRow read last.
class Lib {
 public:
  static Lib Current() { return Lib(ThreadRecord(PGK_LIB_RECORD)); }
  explicit Lib(const unsigned char* record) : r_(record) {}

  double Valor() const { return records::ReadReal(r_, records::lib::Valor); }
  double Aplicado() const { return records::ReadReal(r_, records::lib::Aplicado); }
  std::string_view Marca() const { return records::ReadText(r_, records::lib::Marca); }

 private:
  const unsigned char* r_;
};

}  // namespace pgksi::views

#endif  // PGKSI_HOST_VIEWS_H_
