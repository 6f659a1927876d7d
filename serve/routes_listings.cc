// What the latest run of a period stored: GET /api/v1/periods/{period}/
// results, /rejected and /warnings (JSON, or CSV as `pgksi export` writes
// it), /held-back (the loans the payment-due control held back) and
// /report (the HTML page of `pgksi report`).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "exchange/csv.h"
#include "exchange/export.h"
#include "payroll/validate.h"
#include "report/period_report.h"
#include "serve/routes.h"
#include "store/database.h"

namespace pgksi::serve {
namespace {

using nlohmann::json;
using payroll::Error;
using payroll::ErrorKind;

constexpr const char* kCsvContentType = "text/csv; charset=utf-8";
// The most items of a listing that one page holds, and its default.
constexpr int kMostPerPage = 10000;
constexpr int kDefaultPerPage = 100;

// The latest run of `period`: 404 for a period not in CPR or never run.
std::int64_t LatestRun(payroll::Database& db, const std::string& period) {
  payroll::Statement known(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1");
  known.BindText(1, period);
  if (!known.Step()) throw HttpError(404, "no period " + payroll::Quoted(period) + " in CPR");
  payroll::Statement run(db, "SELECT max(ID) FROM RUN WHERE PERIODO = ?1");
  run.BindText(1, period);
  if (!run.Step() || run.IsNull(0)) {
    throw HttpError(404, "period " + payroll::Quoted(period) +
                             " was never run; POST /api/v1/periods/" + period +
                             "/run calculates it");
  }
  return run.Int(0);
}

// The value of `column` of the statement's row as JSON.
json Value(const payroll::Statement& s, int column) {
  if (s.IsNull(column)) return nullptr;
  switch (s.ColumnType(column)) {
    case payroll::ValueType::kInteger:
      return s.Int(column);
    case payroll::ValueType::kReal:
      return s.Real(column);
    default:
      return std::string(s.Text(column));
  }
}

// The name of a column as a JSON key: "N_PRESTAMO" is "n_prestamo".
std::string Key(std::string_view column) {
  std::string key(column);
  for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
}

// `listing` of `period`'s latest run as CSV, exactly as `pgksi export NAME
// --period P` writes it.
Reply ListingCsv(RequestContext& c, const payroll::RunListing& listing, const std::string& period) {
  LatestRun(c.reader(), period);
  std::ostringstream out;
  payroll::ExportRunListing(c.reader(), listing, period, out);
  return Reply{200, kCsvContentType, out.str()};
}

// Rows `offset` to `offset + limit` (none: all) of `listing` of run `run`,
// each an object of PERIODO and the listing's columns; `total` gets their
// count.
json ListingItems(payroll::Database& db, const payroll::RunListing& listing,
                  const std::string& period, std::int64_t run, std::int64_t offset,
                  std::optional<std::int64_t> limit, std::int64_t& total) {
  payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
  payroll::Statement count(db, std::string("SELECT count(*) FROM ") + listing.table +
                                   " WHERE RUN = ?1");
  count.BindInt(1, run);
  count.Step();
  total = count.Int(0);
  count.Reset();
  payroll::Statement rows(db, payroll::RunListingSql(listing));
  rows.BindInt(1, run);
  rows.BindInt(2, limit ? offset + *limit : total);
  json items = json::array();
  for (std::int64_t i = 0; rows.Step(); ++i) {
    if (i < offset) continue;
    json item = {{"periodo", period}};
    for (int k = 0; k < rows.column_count(); ++k) item[Key(rows.ColumnName(k))] = Value(rows, k);
    items.push_back(std::move(item));
  }
  rows.Reset();
  transaction.Commit();
  return items;
}

std::string Dump(const json& object) {
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The loans that run `run` of `period` held back (the payment-due control:
// calculated, no row): a run stores their count, not the loans, so they are
// the loans of the period's payroll type that the run neither gave a row
// nor rejected. 409 when that differs from the count the run stored: the
// loans changed since, or shards of the run are missing.
json HeldBackLoans(payroll::Database& db, const std::string& period, std::int64_t run) {
  payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
  payroll::Statement stored(db, "SELECT HELD FROM RUN WHERE ID = ?1");
  stored.BindInt(1, run);
  stored.Step();
  const std::int64_t held = stored.Int(0);
  stored.Reset();
  payroll::Statement s(db,
                       "SELECT M.N_PRESTAMO, M.EMPLEADO FROM MSP M WHERE M.TIPO_NOMINA = "
                       "(SELECT TIPO_NOMINA FROM CPR WHERE CODIGO = ?1) "
                       "AND NOT EXISTS (SELECT 1 FROM RESULT R WHERE R.RUN = ?2 AND "
                       "R.N_PRESTAMO = M.N_PRESTAMO) "
                       "AND NOT EXISTS (SELECT 1 FROM REJECTED J WHERE J.RUN = ?2 AND "
                       "J.N_PRESTAMO = M.N_PRESTAMO) ORDER BY M.N_PRESTAMO");
  s.BindText(1, period);
  s.BindInt(2, run);
  json loans = json::array();
  while (s.Step()) {
    loans.push_back({{"periodo", period},
                     {"n_prestamo", std::string(s.Text(0))},
                     {"empleado", std::string(s.Text(1))}});
  }
  s.Reset();
  transaction.Commit();
  if (static_cast<std::int64_t>(loans.size()) != held) {
    throw HttpError(409, "run " + std::to_string(run) + " of period " + payroll::Quoted(period) +
                             " held back " + std::to_string(held) + " loan(s), but " +
                             std::to_string(loans.size()) +
                             " of its payroll type have no row now: the loans changed since the "
                             "run, or shards of it are missing; run the period again");
  }
  return loans;
}

Reply HeldBack(RequestContext& c) {
  c.AllowQuery({"limit", "offset", "format"});
  const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
  const std::optional<std::string> format = c.Query("format");
  if (format && *format != "csv" && *format != "json") throw HttpError(400, "format is csv or json");
  if (format == "csv") c.AllowQuery({"format"});
  const int limit = c.QueryNumber("limit", 1, kMostPerPage).value_or(kDefaultPerPage);
  const int offset = c.QueryNumber("offset", 0, 2147483647).value_or(0);
  const std::int64_t run = LatestRun(c.reader(), period);
  const json loans = HeldBackLoans(c.reader(), period, run);
  if (format == "csv") {
    std::ostringstream out;
    payroll::CsvWriter csv(out);
    for (const char* name : {"PERIODO", "N_PRESTAMO", "EMPLEADO"}) csv.Field(name);
    csv.EndRecord();
    for (const json& loan : loans) {
      for (const char* key : {"periodo", "n_prestamo", "empleado"}) {
        csv.Text(loan[key].get<std::string>());
      }
      csv.EndRecord();
    }
    return Reply{200, kCsvContentType, out.str()};
  }
  json items = json::array();
  for (std::size_t i = static_cast<std::size_t>(offset);
       i < loans.size() && items.size() < static_cast<std::size_t>(limit); ++i) {
    items.push_back(loans[i]);
  }
  return JsonReply(Dump({{"total", loans.size()}, {"limit", limit}, {"offset", offset},
                         {"items", items}}));
}

// GET .../rejected and .../warnings: a page of the listing, or all of it as
// CSV.
Route PagedListing(const char* path, const char* name) {
  return {"GET", path, Role::kViewer, [name](RequestContext& c) {
            c.AllowQuery({"limit", "offset", "format"});
            const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
            const payroll::RunListing& listing = *payroll::FindRunListing(name);
            const std::optional<std::string> format = c.Query("format");
            if (format && *format != "csv" && *format != "json") {
              throw HttpError(400, "format is csv or json");
            }
            if (format == "csv") {
              c.AllowQuery({"format"});
              return ListingCsv(c, listing, period);
            }
            const int limit = c.QueryNumber("limit", 1, kMostPerPage).value_or(kDefaultPerPage);
            const int offset = c.QueryNumber("offset", 0, 2147483647).value_or(0);
            const std::int64_t run = LatestRun(c.reader(), period);
            std::int64_t total = 0;
            json items = ListingItems(c.reader(), listing, period, run, offset, limit, total);
            return JsonReply(Dump(
                {{"total", total}, {"limit", limit}, {"offset", offset}, {"items", items}}));
          }};
}

}  // namespace

std::vector<Route> ListingRoutes() {
  return {
      {"GET", "/api/v1/periods/{period}/results", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({"format"});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         const payroll::RunListing& listing = *payroll::FindRunListing("results");
         const std::optional<std::string> format = c.Query("format");
         if (format && *format != "csv" && *format != "json") {
           throw HttpError(400, "format is csv or json");
         }
         if (format == "csv") return ListingCsv(c, listing, period);
         const std::int64_t run = LatestRun(c.reader(), period);
         std::int64_t total = 0;
         json rows = ListingItems(c.reader(), listing, period, run, 0, std::nullopt, total);
         return JsonReply(Dump({{"rows", rows}}));
       }},
      {"GET", "/api/v1/periods/{period}/held-back", Role::kViewer, HeldBack},
      PagedListing("/api/v1/periods/{period}/rejected", "rejected"),
      PagedListing("/api/v1/periods/{period}/warnings", "warnings"),
      {"GET", "/api/v1/periods/{period}/report", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         LatestRun(c.reader(), period);
         return Reply{200, "text/html; charset=utf-8",
                      payroll::PeriodReportHtml(payroll::ReadPeriodReport(c.reader(), period))};
       }},
  };
}

}  // namespace pgksi::serve
