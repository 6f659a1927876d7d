// What the latest run of a period stored: GET /api/v1/periods/{period}/
// results, /held-back, /rejected and /warnings (JSON, or CSV as `pgksi
// export` writes it), and /report (the HTML page of `pgksi report`).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "exchange/export.h"
#include "input/validate.h"
#include "report/period_report.h"
#include "serve/diagnostic.h"
#include "serve/routes.h"
#include "store/database.h"
#include "store/latest_run.h"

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
std::int64_t LatestRunOrNotFound(payroll::Database& db, const std::string& period) {
  payroll::Statement known(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1");
  known.BindText(1, period);
  if (!known.Step()) throw HttpError(404, "no period " + payroll::Quoted(period) + " in CPR");
  const std::optional<std::int64_t> run = payroll::LatestRun(db, period);
  if (!run) {
    throw HttpError(404, "period " + payroll::Quoted(period) +
                             " was never run; POST /api/v1/periods/" + period +
                             "/run calculates it");
  }
  return *run;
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
  LatestRunOrNotFound(c.reader(), period);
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

// GET .../held-back, .../rejected and .../warnings: a page of the listing,
// or all of it as CSV.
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
            const std::int64_t run = LatestRunOrNotFound(c.reader(), period);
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
         const std::int64_t run = LatestRunOrNotFound(c.reader(), period);
         std::int64_t total = 0;
         json rows = ListingItems(c.reader(), listing, period, run, 0, std::nullopt, total);
         return JsonReply(Dump({{"rows", rows}}));
       }},
      PagedListing("/api/v1/periods/{period}/held-back", "held-back"),
      PagedListing("/api/v1/periods/{period}/rejected", "rejected"),
      PagedListing("/api/v1/periods/{period}/warnings", "warnings"),
      {"GET", "/api/v1/periods/{period}/report", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         LatestRunOrNotFound(c.reader(), period);
         // With each held-back loan's due date, as pgksi report shows it.
         const payroll::DiagnosticPlugin& diagnostic = ServiceDiagnosticPlugin();
         payroll::Transaction transaction(c.reader(), payroll::Transaction::Kind::kRead);
         const payroll::PeriodReport report =
             payroll::ReadPeriodReport(c.reader(), period, &diagnostic);
         transaction.Commit();
         return Reply{200, "text/html; charset=utf-8", payroll::PeriodReportHtml(report)};
       }},
  };
}

}  // namespace pgksi::serve
