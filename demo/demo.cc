#include "demo/demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string_view>

#include "base/calendar.h"
#include "host/records.h"
#include "model/fields.h"
#include "model/period_rhythm.h"
#include "base/latin1.h"
#include "base/money.h"
#include "store/database.h"
#include "store/meta.h"
#include "base/error.h"
#include "store/schema.h"
#include "base/values.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

constexpr int kYear = 2025;  // the year whose periods the demo holds

// mt19937_64 gives the same numbers on every platform; the mapping to ranges
// is done here, not by the standard distributions, whose algorithms differ
// between libraries.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  // Uniform in [lo, hi]. REQUIRES: lo <= hi.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(engine_() % span);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  double Real(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  bool Chance(double p) { return Unit() < p; }

  // An index into `weights`, drawn by weight.
  std::size_t Pick(std::span<const double> weights) {
    double total = 0;
    for (double w : weights) total += w;
    double x = Unit() * total;
    for (std::size_t i = 0; i + 1 < weights.size(); ++i) {
      if (x < weights[i]) return i;
      x -= weights[i];
    }
    return weights.size() - 1;
  }

 private:
  std::mt19937_64 engine_;
};

// A rate to two decimals, whatever the currency's minor units.
double Hundredths(double x) { return std::round(x * 100) / 100; }

struct PayrollTypeSpec {
  const char* code;
  const char* description;
  int days;       // TNM.DIAS, and the length of a period of Rhythm::kDays
  Rhythm rhythm;  // how its periods follow each other (model/period_rhythm.h)
  char period_code;  // the first letter of its periods' codes
  double weight;  // share of the employees
};

constexpr PayrollTypeSpec kPayrollTypes[] = {
    {"SEM", "Nómina semanal", 7, Rhythm::kDays, 'W', 0.20},
    {"CAT", "Nómina catorcenal", 14, Rhythm::kDays, 'B', 0.15},
    {"QUI", "Nómina quincenal", 15, Rhythm::kHalfMonth, 'Q', 0.40},
    {"MEN", "Nómina mensual", 30, Rhythm::kMonth, 'M', 0.25},
};

struct ConceptProfile {
  const char* code;
  const char* description;
  const char* capital;
  const char* interest;   // "" for a loan without interest
  const char* insurance;  // "" for a loan without insurance
  double excluded;
  double threshold;  // TOPE_SEG
  double weight;     // share of the loans
  double min_value, max_value;
  double min_rate, max_rate;
  int min_months, max_months;
  double min_insurance, max_insurance;
  double other_rhythm;  // share of loans amortized at another rhythm than the payroll
};

// Values straddle the insurance thresholds, so that loans of one concept fall
// on both sides of it. The insurance rates TASA_SEG are in hundredths of a
// per mille of the loan amount for the 30 days of DIV_SEG: 35 charges
// 0.35 per mille (0.035 %) of the amount a month, about 26.8 a fortnight on
// a housing loan of 153,000, as a mortgage's life and property insurance
// costs; a vehicle's and a calamity loan's insurance cost more.
constexpr ConceptProfile kConcepts[] = {
    {"VIV", "Préstamo de vivienda", "KVIV", "IVIV", "SVIV", 0, 60000, 0.10, 20000, 300000, 9, 13,
     60, 240, 25, 45, 0.25},
    {"VEH", "Préstamo de vehículo", "KVEH", "IVEH", "SVEH", 0, 15000, 0.15, 5000, 60000, 11, 17,
     24, 72, 80, 160, 0.25},
    {"CON", "Crédito de consumo", "KCON", "ICON", "", 0, 0, 0.35, 500, 15000, 18, 28, 6, 36, 0, 0,
     0.10},
    {"EDU", "Crédito educativo", "KEDU", "IEDU", "SEDU", 0, 5000, 0.10, 1000, 20000, 6, 10, 12, 48,
     30, 60, 0},
    {"ANT", "Anticipo de salario", "KANT", "", "", 0, 0, 0.25, 200, 3000, 0, 0, 1, 6, 0, 0, 0},
    {"CAL", "Auxilio por calamidad", "KCAL", "ICAL", "SCAL", 250, 2000, 0.05, 500, 8000, 0, 6, 6,
     24, 50, 100, 0.25},
};

// Per-concept variables, keyed by capital concept as the plug-in asks for
// them. Payment control is on where loans run at another rhythm (one of them
// written in lower case with a trailing blank, which still counts as "S");
// the calamity and education loans are traced.
struct ConceptVariable {
  const char* concept_code;
  const char* name;
  const char* value;
};
constexpr ConceptVariable kConceptVariables[] = {
    {"KVIV", "Msp:CtlPag", "S"},     {"KVEH", "Msp:CtlPag", "S"},
    {"KCAL", "Msp:CtlPag", "s "},    {"KCON", "Msp:CtlPag", "N"},
    {"KVIV", "Msp:DebugPgKSI", "No"}, {"KEDU", "Msp:DebugPgKSI", "1"},
    {"KCAL", "Msp:DebugPgKSI", "1"},
};

constexpr const char* kMarkers[] = {"ABONO", "PRIMA", "CESANTÍAS", "LIBRANZA"};

// Monday of ISO week 1 of `year`: the Monday on or before 4 January.
std::int64_t FirstIsoMonday(int year) {
  const std::int64_t jan4 = calendar::ToSerial(year, 1, 4);
  const std::int64_t weekday = (jan4 + 2) % 7;  // 0 for Monday; serial day 1 was a Thursday
  return jan4 - weekday;
}

// The day before the first period of `year` for a payroll type: the end of
// its last period of the year before. Weeks and runs of fourteen days begin
// on the Monday of ISO week 1.
std::int64_t LastEndBefore(const PayrollTypeSpec& type, int year) {
  return type.days < 15 ? FirstIsoMonday(year) - 1 : calendar::ToSerial(year, 1, 1) - 1;
}

// `prefix` and `number` with leading zeros to `width` digits, so that codes
// sort in the order in which they are made.
std::string Padded(std::string_view prefix, std::int64_t number, int width) {
  std::string digits = std::to_string(number);
  std::string out(prefix);
  if (digits.size() < static_cast<std::size_t>(width)) out.append(width - digits.size(), '0');
  return out + digits;
}

void BindDate(Statement& statement, int index, std::int64_t serial) {
  if (serial > 0) {
    statement.BindText(index, IsoDate(serial));
  } else {
    statement.BindNull(index);
  }
}

// The INSERT of a row of `record`'s table: first the `keys` columns that are
// no field of the record ("CODIGO, DESCRIPCION"), `key_count` of them, then
// the record's own columns.
std::string InsertSql(const RecordFields& record, std::string_view keys, std::size_t key_count) {
  std::string sql = std::string("INSERT INTO ") + record.record + " (" + std::string(keys) +
                    ", " + ColumnList(record) + ") VALUES (";
  const std::size_t n = key_count + ColumnCount(record);
  for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
  return sql + ")";
}

// Binds the columns of `record`'s fields, taken from the record buffer
// `bytes`, to the parameters from `first` on, in the order of InsertSql.
void BindRecord(Statement& statement, int first, const RecordFields& record,
                const unsigned char* bytes) {
  int index = first;
  for (const RecordField& f : record.fields) {
    if (f.column == nullptr) continue;
    switch (f.kind) {
      case ValueKind::kText:
        statement.BindText(index, latin1::ToUtf8(rec::ReadText(bytes, f.field)));
        break;
      case ValueKind::kReal:
        statement.BindReal(index, rec::ReadReal(bytes, f.field));
        break;
      case ValueKind::kLong:
        statement.BindInt(index, rec::ReadLong(bytes, f.field));
        break;
      case ValueKind::kDate:
        BindDate(statement, index, calendar::SerialFromPacked(rec::ReadPackedDate(bytes, f.field)));
        break;
    }
    ++index;
  }
}

void WriteDate(unsigned char* record, rec::Field field, std::int64_t serial) {
  rec::WritePackedDate(record, field, calendar::PackedFromSerial(serial));
}

void InsertPeriods(Database& db, DemoCounts& counts) {
  Statement insert(db, InsertSql(kCprFields, "CODIGO, TIPO_NOMINA", 2));
  auto add = [&](const std::string& code, const char* type, std::int64_t first,
                 std::int64_t last) {
    std::array<unsigned char, PGK_CPR_RECORD_SIZE> cpr{};
    WriteDate(cpr.data(), rec::cpr::F_Ini, first);
    WriteDate(cpr.data(), rec::cpr::F_Fin, last);
    insert.BindText(1, code).BindText(2, type);
    BindRecord(insert, 3, kCprFields, cpr.data());
    insert.Step();
    insert.Reset();
    ++counts.periods;
  };
  // Each payroll type's periods of the demo year, by its rhythm: "W2025-01"
  // for the n-th week, "B2025-01" for the n-th run of fourteen days,
  // "Q2025-01-1" and "Q2025-01-2" for the halves of a month, "M2025-01".
  char code[32];
  for (const PayrollTypeSpec& type : kPayrollTypes) {
    const std::int64_t year_end = LastEndBefore(type, kYear + 1);
    PeriodDays period{0, LastEndBefore(type, kYear)};
    for (int n = 1;; ++n) {
      period = NextPeriodDays(type.rhythm, period.f_fin, type.days);
      if (period.f_ini > year_end) break;
      const calendar::CivilDate first = calendar::FromSerial(period.f_ini);
      switch (type.rhythm) {
        case Rhythm::kDays:
          std::snprintf(code, sizeof code, "%c%d-%02d", type.period_code, kYear, n);
          break;
        case Rhythm::kHalfMonth:
          std::snprintf(code, sizeof code, "%c%d-%02d-%d", type.period_code, kYear, first.month,
                        first.day == 1 ? 1 : 2);
          break;
        case Rhythm::kMonth:
          std::snprintf(code, sizeof code, "%c%d-%02d", type.period_code, kYear, first.month);
          break;
      }
      add(code, type.code, period.f_ini, period.f_fin);
    }
  }
}

void InsertSetup(Database& db, const DemoOptions& options, DemoCounts& counts) {
  Statement tnm(db, InsertSql(kTnmFields, "CODIGO, DESCRIPCION", 2));
  for (const PayrollTypeSpec& type : kPayrollTypes) {
    std::array<unsigned char, PGK_TNM_RECORD_SIZE> record{};
    rec::WriteReal(record.data(), rec::tnm::Dias, type.days);
    rec::WriteReal(record.data(), rec::tnm::Fac_Seg, 1);
    rec::WriteReal(record.data(), rec::tnm::Div_Seg, 30);
    tnm.BindText(1, type.code).BindText(2, type.description);
    BindRecord(tnm, 3, kTnmFields, record.data());
    tnm.Step();
    tnm.Reset();
    ++counts.payroll_types;
  }
  InsertPeriods(db, counts);
  Statement cmp(db, InsertSql(kCmpFields, "CODIGO, DESCRIPCION", 2));
  for (const ConceptProfile& profile : kConcepts) {
    std::array<unsigned char, PGK_CMP_RECORD_SIZE> record{};
    rec::WriteText(record.data(), rec::cmp::Cpt_Capital, profile.capital);
    rec::WriteText(record.data(), rec::cmp::Cpt_Interes, profile.interest);
    rec::WriteText(record.data(), rec::cmp::Cpt_Seguro, profile.insurance);
    rec::WriteReal(record.data(), rec::cmp::Excluido, profile.excluded);
    rec::WriteReal(record.data(), rec::cmp::Tope_Seg, profile.threshold);
    cmp.BindText(1, profile.code).BindText(2, profile.description);
    BindRecord(cmp, 3, kCmpFields, record.data());
    cmp.Step();
    cmp.Reset();
    ++counts.concepts;
  }
  Statement vsv(db, "INSERT INTO VSV (NOMBRE, VALOR) VALUES ('MSP:TpCalcInt', ?)");
  vsv.BindText(1, options.interest_method);
  vsv.Step();
  Statement vcp(db, "INSERT INTO VCP (CONCEPTO, NOMBRE, VALOR) VALUES (?, ?, ?)");
  for (const ConceptVariable& v : kConceptVariables) {
    vcp.BindText(1, v.concept_code).BindText(2, v.name).BindText(3, v.value);
    vcp.Step();
    vcp.Reset();
  }
}

// The statements that one loan's rows go through, and the weights by which
// loans pick their concept.
struct LoanStatements {
  Statement msp;
  Statement sld;
  Statement lib;
  double concept_weights[std::size(kConcepts)];

  explicit LoanStatements(Database& db)
      : msp(db, InsertSql(kMspFields, "CONCEPTO, TIPO_NOMINA", 2), Statement::kBatched),
        sld(db, "INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES (?, ?, ?)",
            Statement::kBatched),
        lib(db,
            "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            Statement::kBatched) {
    for (std::size_t i = 0; i < std::size(kConcepts); ++i) {
      concept_weights[i] = kConcepts[i].weight;
    }
  }
};

// What a loan was granted as: its concept, amount, rate, rhythm and
// installment.
struct LoanTerms {
  const ConceptProfile* profile = nullptr;
  double valor = 0;
  double tasa = 0;
  std::int64_t amortization = 0;
  std::int64_t installments = 0;
  double rate = 0;  // of one amortization interval
  double cuota = 0;
  const char* tp_cuota = "A";
  const char* base_int = "J";
  double tasa_seg = 0;
};

// Draws the terms of a loan of payroll type `type`, its installment in
// minor units of `decimals` decimals.
LoanTerms DrawTerms(LoanStatements& s, Random& random, const PayrollTypeSpec& type,
                    int decimals) {
  LoanTerms t;
  t.profile = &kConcepts[random.Pick(s.concept_weights)];
  const ConceptProfile& profile = *t.profile;
  t.valor = std::round(random.Real(profile.min_value, profile.max_value) / 50) * 50;
  t.tasa = std::round(random.Real(profile.min_rate, profile.max_rate) * 4) / 4;
  // Another rhythm is a monthly installment in a shorter payroll period; a
  // monthly payroll pays monthly installments, since one charge a month of a
  // 15-day installment would carry 30 days of interest.
  t.amortization = type.days;
  if (random.Chance(profile.other_rhythm) && type.days < 30) t.amortization = 30;
  const std::int64_t months = random.Between(profile.min_months, profile.max_months);
  t.installments = std::max<std::int64_t>(2, months * 30 / t.amortization);
  // The installment of an annuity over the loan's term, at the rate of one
  // amortization interval.
  t.rate = t.tasa / 100 * static_cast<double>(t.amortization) / 360;
  const double n = static_cast<double>(t.installments);
  t.cuota = RoundMoney(
      t.rate > 0 ? t.valor * t.rate / (1 - std::pow(1 + t.rate, -n)) : t.valor / n, decimals);
  t.tp_cuota = random.Chance(0.7) ? "A" : "V";
  t.base_int = random.Chance(0.5) ? "J" : "C";
  t.tasa_seg = profile.insurance[0] != '\0' && random.Chance(0.85)
                   ? Hundredths(random.Real(profile.min_insurance, profile.max_insurance))
                   : 0;
  return t;
}

// Where a loan stands when the demo's year begins: its dates, the
// installments paid and its balance.
struct LoanHistory {
  std::int64_t last_end = 0;  // the end of the last period before the demo's year
  std::int64_t paid = 0;
  std::int64_t f_inicio = 0, f_ult_dscto = 0, f_ult_int = 0;
  std::int64_t per_i = 0;
  double saldo = 0;
};

// Draws the history of a loan of `terms`: installments paid up to the last
// deduction, at some phase of the amortization interval when it spans
// several payroll periods. The last interest date is where a running
// payroll leaves it: the end of the last period before the demo's year, or,
// for a loan newer than that, the loan's start (left empty for half of
// them, which the day-count method fills from the start). So the first
// period of either interest method charges at most the interest of its own
// days, never more than the installment.
LoanHistory DrawHistory(Random& random, const LoanTerms& terms, const PayrollTypeSpec& type,
                        int decimals) {
  LoanHistory h;
  h.last_end = LastEndBefore(type, kYear);
  if (random.Chance(0.05)) {
    h.f_inicio = h.last_end + random.Between(0, 20);  // new: no deduction yet
    if (random.Chance(0.5)) h.f_ult_int = h.f_inicio;
  } else {
    const std::int64_t phases = std::max<std::int64_t>(1, terms.amortization / type.days);
    h.f_ult_dscto = h.last_end - type.days * random.Between(0, phases - 1);
    h.paid = random.Chance(0.03)
                 ? terms.installments - 1  // only the last installment is left
                 : random.Between(1, std::max<std::int64_t>(
                                         1, std::min<std::int64_t>(terms.installments - 1,
                                                                   2190 / terms.amortization)));
    h.f_inicio = h.f_ult_dscto - h.paid * terms.amortization;
    h.f_ult_int = h.last_end;
  }
  h.per_i = random.Chance(0.4) ? 0 : terms.amortization;
  const double growth = std::pow(1 + terms.rate, static_cast<double>(h.paid));
  h.saldo = terms.rate > 0 ? terms.valor * growth - terms.cuota * (growth - 1) / terms.rate
                           : terms.valor - static_cast<double>(h.paid) * terms.cuota;
  h.saldo = random.Chance(0.02) ? 0 : std::max(0.0, RoundMoney(h.saldo, decimals));
  return h;
}

// Stores the loan's MSP row, as the host would hand its record over, and
// its balance.
void StoreLoan(LoanStatements& s, const std::string& loan, const std::string& employee,
               const PayrollTypeSpec& type, const LoanTerms& t, const LoanHistory& h,
               DemoCounts& counts) {
  // The codes fit their fields (21 characters at most).
  std::array<unsigned char, PGK_MSP_RECORD_SIZE> record{};
  unsigned char* r = record.data();
  rec::WriteText(r, rec::msp::Empleado, employee);
  rec::WriteText(r, rec::msp::N_Prestamo, loan);
  WriteDate(r, rec::msp::F_Inicio, h.f_inicio);
  rec::WriteReal(r, rec::msp::Valor, t.valor);
  rec::WriteLong(r, rec::msp::Amortizacion, static_cast<std::int32_t>(t.amortization));
  rec::WriteText(r, rec::msp::Tp_Cuota, t.tp_cuota);
  rec::WriteReal(r, rec::msp::Tasa, t.tasa);
  rec::WriteLong(r, rec::msp::Per_I, static_cast<std::int32_t>(h.per_i));
  WriteDate(r, rec::msp::F_Ult_Dscto, h.f_ult_dscto);
  WriteDate(r, rec::msp::F_Ult_Int, h.f_ult_int);
  rec::WriteReal(r, rec::msp::Cuota, t.cuota);
  rec::WriteReal(r, rec::msp::Tasa_Seg, t.tasa_seg);
  rec::WriteText(r, rec::msp::Base_Int, t.base_int);
  Statement& msp = s.msp;
  msp.BindText(1, t.profile->code).BindText(2, type.code);
  BindRecord(msp, 3, kMspFields, r);
  msp.Step();
  msp.Reset();
  ++counts.loans;

  s.sld.BindText(1, loan).BindText(2, t.profile->capital).BindReal(3, h.saldo);
  s.sld.Step();
  s.sld.Reset();
  ++counts.balances;
}

// Draws and stores about five ledger rows of the loan: mostly past
// deductions without a marker, then marked amounts still pending, and the
// rows that the capital rule passes over (a reversal, a marker of blanks)
// or that lower the sum.
void InsertLedger(LoanStatements& s, Random& random, const std::string& loan,
                  const std::string& employee, const LoanTerms& t, const LoanHistory& h,
                  int decimals, DemoCounts& counts) {
  const auto money = [decimals](double x) { return RoundMoney(x, decimals); };
  Statement& lib = s.lib;
  const std::int64_t rows = random.Between(0, 10);
  std::int64_t deductions = 0;  // one for each installment paid, from the last back
  for (std::int64_t j = 0; j < rows; ++j) {
    lib.BindText(1, employee).BindText(2, loan);
    double kind = random.Unit();
    if (kind < 0.70 && deductions == h.paid) kind = 0.70 + 0.18 * random.Unit();
    std::int64_t fecha = 0;
    double value = t.cuota, applied = 0;
    const char* marker = nullptr;
    if (kind < 0.70) {
      fecha = h.f_ult_dscto - deductions++ * t.amortization;
      applied = t.cuota;
      marker = random.Chance(0.8) ? "" : nullptr;
    } else if (kind < 0.88) {
      fecha = h.last_end + random.Between(-60, 90);
      value = money(std::max(h.saldo, t.cuota) * random.Real(0.02, 0.25));
      applied = random.Chance(0.5) ? 0 : money(value * random.Real(0, 0.5));
      marker = kMarkers[random.Between(0, 3)];
    } else if (kind < 0.93) {
      fecha = h.last_end - random.Between(0, 120);
      value = -t.cuota;
      marker = "REVERSO";
    } else if (kind < 0.97) {
      fecha = h.last_end - random.Between(0, 120);
      marker = "   ";
    } else {
      value = money(t.cuota * random.Real(0.1, 0.5));
      applied = random.Chance(0.5) ? value * 2 : 0;
      marker = "AJUSTE";
    }
    // No movement before the loan began.
    BindDate(lib, 3, fecha > 0 ? std::max(fecha, h.f_inicio) : 0);
    lib.BindReal(4, value).BindReal(5, applied);
    if (marker != nullptr) {
      lib.BindText(6, marker);
    } else {
      lib.BindNull(6);
    }
    lib.Step();
    lib.Reset();
    ++counts.ledger_rows;
  }
}

// Generates one loan of `employee` with its balance and ledger rows, in the
// order in which its figures are drawn. Its amounts are money, in the
// currency's minor units (`decimals`, META money_decimals), rounded as
// posting rounds balances (base/money.h).
void InsertLoan(LoanStatements& s, Random& random, const std::string& loan,
                const std::string& employee, const PayrollTypeSpec& type, int decimals,
                DemoCounts& counts) {
  const LoanTerms terms = DrawTerms(s, random, type, decimals);
  const LoanHistory history = DrawHistory(random, terms, type, decimals);
  StoreLoan(s, loan, employee, type, terms, history, counts);
  InsertLedger(s, random, loan, employee, terms, history, decimals, counts);
}

int Digits(std::int64_t n) {
  int digits = 1;
  while (n >= 10) n /= 10, ++digits;
  return digits;
}

// Removes a file on every way out unless released.
class FileGuard {
 public:
  explicit FileGuard(std::string path) : path_(std::move(path)) {}
  ~FileGuard() {
    if (!path_.empty()) RemoveDatabaseFile(path_);
  }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

void SyncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags);
  if (fd < 0 || fsync(fd) != 0) {
    int saved = errno;
    if (fd >= 0) close(fd);
    throw Error(ErrorKind::kFailure, path + ": cannot be written to disk: " + std::strerror(saved));
  }
  close(fd);
}

}  // namespace

DemoCounts FillDemo(Database& db, const DemoOptions& options, const std::atomic<bool>* stop) {
  DemoCounts counts;
  Random random(options.seed);
  InsertSetup(db, options, counts);
  LoanStatements statements(db);
  const int decimals = MoneyDecimals(db);

  double type_weights[std::size(kPayrollTypes)];
  for (std::size_t i = 0; i < std::size(kPayrollTypes); ++i) {
    type_weights[i] = kPayrollTypes[i].weight;
  }
  const PayrollTypeSpec* only_type = nullptr;
  if (!options.payroll_type.empty()) {
    for (const PayrollTypeSpec& type : kPayrollTypes) {
      if (options.payroll_type == type.code) only_type = &type;
    }
    if (only_type == nullptr) {
      throw Error(ErrorKind::kBadInput, "the demo has no payroll type '" + options.payroll_type +
                                            "' (SEM, CAT, QUI or MEN)");
    }
  }
  static constexpr double kLoansPerEmployee[] = {0.6, 0.3, 0.1};
  const int width = std::max(7, Digits(options.loans));
  std::int64_t loan = 0;
  while (loan < options.loans) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      throw Error(ErrorKind::kFailure, "stopped before the demo payroll was complete");
    }
    // Drawn even when one type is asked for, so that the loans stay the same.
    const PayrollTypeSpec& drawn = kPayrollTypes[random.Pick(type_weights)];
    const PayrollTypeSpec& type = only_type != nullptr ? *only_type : drawn;
    const std::string employee = Padded("E", ++counts.employees, width);
    const std::size_t loans = random.Pick(kLoansPerEmployee) + 1;
    for (std::size_t i = 0; i < loans && loan < options.loans; ++i) {
      InsertLoan(statements, random, Padded("PR", ++loan, width), employee, type, decimals,
                 counts);
    }
  }
  return counts;
}

namespace {

// The demo payroll in a database on a server: made in one transaction, so
// that the database holds either the whole demo or what it held before.
DemoCounts WriteDemoOnServer(const std::string& name, const DemoOptions& options, bool replace,
                             const std::atomic<bool>* stop) {
  DemoCounts counts;
  Database db = Database::CreateNew(name, kDefaultBusyTimeoutMs, replace);
  Transaction transaction(db);
  if (replace) DropPayrollTables(db);
  CreateSchema(db);
  SetMoneyFormat(db, MoneyFormat{options.money_decimals, options.currency});
  if (!options.schema_only) counts = FillDemo(db, options, stop);
  transaction.Commit("demo");
  db.GatherStatistics();
  db.Close();
  return counts;
}

}  // namespace

DemoCounts WriteDemoDatabase(const std::string& path, const DemoOptions& options, bool replace,
                             const std::atomic<bool>* stop) {
  if (NamesServerDatabase(path)) return WriteDemoOnServer(path, options, replace, stop);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      throw Error(ErrorKind::kBadInput, path + " is a folder; give the path of a database file");
    }
    if (!replace) {
      throw Error(ErrorKind::kBadInput,
                  path + " already exists; pgksi demo replaces a file only when told to "
                         "(--force)");
    }
  }

  // A temporary file beside the database, so that the final rename stays on
  // one file system and the unfinished file never carries the database's name.
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier process of this number, which has ended.
    unlink(temporary.c_str());
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  }
  if (fd < 0) {
    throw Error(ErrorKind::kFailure, temporary + ": cannot be created: " + std::strerror(errno));
  }
  close(fd);
  FileGuard guard(temporary);

  DemoCounts counts;
  {
    Database db = Database::CreateNew(temporary);
    // The file is thrown away if the demo does not finish.
    db.LoadInBulk();
    Transaction transaction(db);
    CreateSchema(db);
    SetMoneyFormat(db, MoneyFormat{options.money_decimals, options.currency});
    if (!options.schema_only) counts = FillDemo(db, options, stop);
    transaction.Commit("demo");
    db.GatherStatistics();
    db.Close();
  }
  SyncPath(temporary, O_RDONLY);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    throw Error(ErrorKind::kFailure,
                temporary + ": cannot be renamed to " + path + ": " + std::strerror(errno));
  }
  guard.Release();
  std::string folder = std::filesystem::path(path).parent_path().string();
  SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  return counts;
}

}  // namespace pgksi::payroll
