// PGKSI over arbitrary record contents, as a host could hand them over: any
// bytes in the four records (every text field terminated, as the host
// guarantees), any doubles (NaN and infinities included), any switch and
// method texts, any balance, and any ledger rows, or no ledger table at all.
// The call must not crash or run into undefined behaviour; every row it
// appends carries a finite amount greater than 0 under one of the concept's
// codes, in the order interest, capital, insurance; and it writes nothing
// into the host beyond the two loan fields it may fill when they are empty.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/pgksi.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "fuzz/fuzz_check.h"
#include "host/records.h"
#include "pgksi/host_abi.h"
#include "standin/host.h"
#include "base/latin1.h"
#include "standin/ledger.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"

namespace {

namespace rec = pgksi::records;
using pgksi::standin::ThreadHost;

// Two databases for the whole run: one with the ledger table, emptied for
// each input, and one without it, on which every query fails.
struct Databases {
  sqlite3* with_table = nullptr;
  sqlite3* without_table = nullptr;
  Databases() {
    sqlite3_open(":memory:", &with_table);
    sqlite3_exec(with_table, pgksi::payroll::LedgerTableSql().c_str(), nullptr, nullptr, nullptr);
    sqlite3_open(":memory:", &without_table);
  }
};

Databases& Dbs() {
  static Databases dbs;
  return dbs;
}

double RawDouble(FuzzedDataProvider& in) {
  std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A host text without zero bytes, of at most `max` characters.
std::string HostText(FuzzedDataProvider& in, std::size_t max) {
  std::string t = in.ConsumeRandomLengthString(max);
  t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
  return t;
}

void Terminate(unsigned char* record, rec::Field f) { record[f.offset + f.width - 1] = 0; }

// Overwrites a DATE field, when the input says so, with a real day near the
// periods that loans are settled in, so that the rules get past their date
// tests more often than raw bytes would let them.
void ShapeDate(FuzzedDataProvider& in, unsigned char* record, rec::Field f) {
  const std::int16_t offset = in.ConsumeIntegral<std::int16_t>();
  if (offset == 0) return;  // keep the raw bytes
  const std::int32_t base = ::LoadDate(0x07E90301u);  // 1 March 2025
  rec::WritePackedDate(record, f, ::StoreDate(base + offset / 64));
}

void AddRow(sqlite3* db, const std::string& empleado, const std::string& n_prestamo, double valor,
            double aplicado, const std::string& marca) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO LIB VALUES (?, ?, '2025-01-31', ?, ?, ?)", -1, &stmt,
                     nullptr);
  const std::string e = pgksi::latin1::ToUtf8(empleado);
  const std::string n = pgksi::latin1::ToUtf8(n_prestamo);
  const std::string m = pgksi::latin1::ToUtf8(marca);
  sqlite3_bind_text(stmt, 1, e.data(), static_cast<int>(e.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, n.data(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
  sqlite3_bind_double(stmt, 3, valor);
  sqlite3_bind_double(stmt, 4, aplicado);
  sqlite3_bind_text(stmt, 5, m.data(), static_cast<int>(m.size()), SQLITE_TRANSIENT);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
}

template <std::size_t N>
std::array<unsigned char, N> Copy(const unsigned char* record) {
  std::array<unsigned char, N> out;
  std::memcpy(out.data(), record, N);
  return out;
}

bool SameOutside(const unsigned char* a, const unsigned char* b, std::size_t size,
                 std::initializer_list<rec::Field> written) {
  for (std::size_t i = 0; i < size; ++i) {
    bool in_written = false;
    for (const rec::Field& f : written) in_written |= i >= f.offset && i < f.offset + f.width;
    if (!in_written && a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ThreadHost& host = ThreadHost::Current();
  host.ClearRecords();
  host.ClearRuntime();
  host.TakeTrace();
  pgksi::standin::ResultQueue::Process().Clear();

  // The four records, byte for byte, then the host's guarantees and shaping.
  unsigned char* msp = host.msp();
  unsigned char* cmp = host.cmp();
  unsigned char* cpr = host.cpr();
  unsigned char* tnm = host.tnm();
  for (auto [record, bytes] : {std::pair{msp, PGK_MSP_RECORD_SIZE}, {cmp, PGK_CMP_RECORD_SIZE},
                               {cpr, PGK_CPR_RECORD_SIZE}, {tnm, PGK_TNM_RECORD_SIZE}}) {
    const std::vector<std::uint8_t> raw = in.ConsumeBytes<std::uint8_t>(bytes);
    if (!raw.empty()) std::memcpy(record, raw.data(), raw.size());
  }
  for (rec::Field f : {rec::msp::Empleado, rec::msp::N_Prestamo, rec::msp::Tp_Cuota,
                       rec::msp::Base_Int}) {
    Terminate(msp, f);
  }
  for (rec::Field f : {rec::cmp::Cpt_Capital, rec::cmp::Cpt_Interes, rec::cmp::Cpt_Seguro}) {
    Terminate(cmp, f);
  }
  for (rec::Field f : {rec::msp::F_Inicio, rec::msp::F_Ult_Dscto, rec::msp::F_Ult_Int}) {
    ShapeDate(in, msp, f);
  }
  ShapeDate(in, cpr, rec::cpr::F_Ini);
  ShapeDate(in, cpr, rec::cpr::F_Fin);

  // Balances and variables, for the capital concept as the record holds it.
  pgksi::standin::MemoryCalcLibrary& library = host.memory_library();
  library.ClearBalances();
  library.ClearVariables();
  host.set_library(nullptr);
  library.SetDefaultBalance(RawDouble(in));
  const std::string capital(rec::ReadText(cmp, rec::cmp::Cpt_Capital));
  library.SetConceptVariable(capital, "Msp:DebugPgKSI", HostText(in, 12));
  library.SetConceptVariable(capital, "Msp:CtlPag", HostText(in, 8));
  library.SetSystemVariable("MSP:TpCalcInt", HostText(in, 8));

  // The ledger: rows of this loan or of others, or no table at all.
  sqlite3* db = Dbs().with_table;
  if (in.ConsumeBool()) {
    db = Dbs().without_table;
  } else {
    sqlite3_exec(db, "DELETE FROM LIB", nullptr, nullptr, nullptr);
    const std::string empleado(rec::ReadText(msp, rec::msp::Empleado));
    const std::string n_prestamo(rec::ReadText(msp, rec::msp::N_Prestamo));
    const int rows = in.ConsumeIntegralInRange(0, 6);
    for (int r = 0; r < rows; ++r) {
      // One after the other: the order in which the input is read is fixed.
      const bool own = in.ConsumeBool();
      const std::string e = own ? empleado : HostText(in, 20);
      const std::string n = own ? n_prestamo : HostText(in, 56);
      const double valor = RawDouble(in);
      const double aplicado = RawDouble(in);
      AddRow(db, e, n, valor, aplicado, HostText(in, 12));
    }
  }
  pgksi::payroll::SqliteLedger reader(db);
  pgksi::payroll::HostLedger ledger(reader);
  host.set_ledger(&ledger);
  host.set_alert_policy(pgksi::standin::AlertPolicy::kContinue);

  const auto msp_before = Copy<PGK_MSP_RECORD_SIZE>(msp);
  const auto cmp_before = Copy<PGK_CMP_RECORD_SIZE>(cmp);
  const auto cpr_before = Copy<PGK_CPR_RECORD_SIZE>(cpr);
  const auto tnm_before = Copy<PGK_TNM_RECORD_SIZE>(tnm);

  PGKSI();
  host.set_ledger(nullptr);

  // Rows: a finite amount greater than 0, under the concept's codes, in order.
  const std::string_view codes[] = {rec::ReadText(cmp, rec::cmp::Cpt_Interes),
                                    rec::ReadText(cmp, rec::cmp::Cpt_Capital),
                                    rec::ReadText(cmp, rec::cmp::Cpt_Seguro)};
  std::size_t next_code = 0;
  for (const auto& entry : pgksi::standin::ResultQueue::Process().entries()) {
    const double amount = entry.amount();
    FUZZ_CHECK(std::isfinite(amount) && amount > 0, "every amount finite and greater than 0");
    const std::string code = entry.concept_code();
    while (next_code < 3 && codes[next_code].substr(0, 4) != code) ++next_code;
    FUZZ_CHECK(next_code < 3, "rows under the concept's codes, interest, capital, insurance");
    ++next_code;
  }
  FUZZ_CHECK(host.trace().size() <= 3, "at most three trace lines");
  for (const std::string& line : host.trace()) {
    FUZZ_CHECK(line.size() == rec::rru::Texto.width, "each trace record is RRU:Texto whole");
  }

  // Nothing written into the host but the loan's two interest fields, and
  // those only when they were empty.
  FUZZ_CHECK(SameOutside(msp, msp_before.data(), PGK_MSP_RECORD_SIZE,
                         {rec::msp::F_Ult_Int, rec::msp::Per_I}),
             "the loan record unchanged but for F_Ult_Int and Per_I");
  if (rec::ReadPackedDate(msp, rec::msp::F_Ult_Int) !=
      rec::ReadPackedDate(msp_before.data(), rec::msp::F_Ult_Int)) {
    FUZZ_CHECK(::LoadDate(rec::ReadPackedDate(msp_before.data(), rec::msp::F_Ult_Int)) <= 0,
               "F_Ult_Int filled only when it held no date");
  }
  if (rec::ReadLong(msp, rec::msp::Per_I) != rec::ReadLong(msp_before.data(), rec::msp::Per_I)) {
    FUZZ_CHECK(rec::ReadLong(msp_before.data(), rec::msp::Per_I) == 0,
               "Per_I filled only when it was 0");
  }
  FUZZ_CHECK(std::memcmp(cmp, cmp_before.data(), PGK_CMP_RECORD_SIZE) == 0, "concept unchanged");
  FUZZ_CHECK(std::memcmp(cpr, cpr_before.data(), PGK_CPR_RECORD_SIZE) == 0, "period unchanged");
  FUZZ_CHECK(std::memcmp(tnm, tnm_before.data(), PGK_TNM_RECORD_SIZE) == 0,
             "payroll type unchanged");
  return 0;
}
