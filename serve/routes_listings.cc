// What the latest run of a period stored: GET /api/v1/periods/{period}/
// results, /held-back, /rejected and /warnings (JSON, or CSV as `pgksi
// export` writes it), and /report (the HTML page of `pgksi report`).
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "commands/export_command.h"
#include "commands/listing_command.h"
#include "commands/lookup.h"
#include "commands/report_command.h"
#include "input/validate.h"
#include "serve/diagnostic.h"
#include "serve/routes.h"

namespace pgksi::serve {
namespace {

using nlohmann::json;

constexpr const char* kCsvContentType = "text/csv; charset=utf-8";
// The most items of a listing that one page holds, and its default.
constexpr int kMostPerPage = 10000;
constexpr int kDefaultPerPage = 100;

// 404 for a period not in CPR or never run.
void RequireRun(payroll::Database& db, const std::string& period) {
  if (!payroll::PeriodExists(db, period)) {
    throw HttpError(404, "no period " + payroll::Quoted(period) + " in CPR");
  }
  if (!payroll::PeriodWasRun(db, period)) {
    throw HttpError(404, "period " + payroll::Quoted(period) +
                             " was never run; POST /api/v1/periods/" + period +
                             "/run calculates it");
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
  RequireRun(c.reader(), period);
  std::ostringstream out;
  payroll::ExportRequest request;
  request.what = listing.name;
  request.period = period;
  payroll::ExportCommand(c.reader(), request, out);
  return Reply{200, kCsvContentType, out.str()};
}

// Rows `offset` to `offset + limit` (none: all) of `listing` of the
// period's latest run, each an object of PERIODO and the listing's columns;
// `total` gets their count.
json ListingItems(payroll::Database& db, const payroll::RunListing& listing,
                  const std::string& period, std::int64_t offset,
                  std::optional<std::int64_t> limit, std::int64_t& total) {
  const payroll::ListingPage page = payroll::ListingCommand(
      db, {.listing = &listing, .period = period, .offset = offset, .limit = limit});
  total = page.total;
  json items = json::array();
  for (const std::vector<payroll::ListingValue>& row : page.rows) {
    json item = {{"periodo", period}};
    for (std::size_t k = 0; k < row.size(); ++k) {
      item[Key(page.columns[k])] =
          std::visit([](const auto& value) { return json(value); }, row[k]);
    }
    items.push_back(std::move(item));
  }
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
            RequireRun(c.reader(), period);
            std::int64_t total = 0;
            json items = ListingItems(c.reader(), listing, period, offset, limit, total);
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
         RequireRun(c.reader(), period);
         std::int64_t total = 0;
         json rows = ListingItems(c.reader(), listing, period, 0, std::nullopt, total);
         return JsonReply(Dump({{"rows", rows}}));
       }},
      PagedListing("/api/v1/periods/{period}/held-back", "held-back"),
      PagedListing("/api/v1/periods/{period}/rejected", "rejected"),
      PagedListing("/api/v1/periods/{period}/warnings", "warnings"),
      {"GET", "/api/v1/periods/{period}/report", Role::kViewer,
       [](RequestContext& c) {
         c.AllowQuery({});
         const std::string period = c.PathCode(1, "CPR", "CODIGO", "period");
         RequireRun(c.reader(), period);
         // With each held-back loan's due date, as pgksi report shows it.
         payroll::ReportRequest request;
         request.period = period;
         request.diagnostic = &ServiceDiagnosticPlugin();
         const payroll::ReportResult result = payroll::ReportCommand(c.reader(), request);
         return Reply{200, "text/html; charset=utf-8", payroll::PeriodReportHtml(result.report)};
       }},
  };
}

}  // namespace pgksi::serve
