// POST /api/v1/tables/{table}/import[?replace=true&again=true&delimiter=;
// &decimal_comma=true&encoding=latin1]: a CSV body into a table, as
// `pgksi import` imports a file (the import log, the refusal of a repeat
// unless again=true, the audit, one transaction).
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/import_command.h"
#include "exchange/csv.h"
#include "input/validate.h"
#include "serve/routes.h"
#include "store/schema.h"

namespace pgksi::serve {
namespace {

using nlohmann::json;

// The parameter `name` as true or false; false when it is not given.
bool QueryFlag(RequestContext& c, const char* name) {
  // Leaving the parameter out and writing false mean the same. Other text, such as replace=1, gets
  // a 400 instead of quietly counting as false.
  const std::optional<std::string> value = c.Query(name);
  if (!value) return false;
  if (*value == "true") return true;
  if (*value == "false") return false;
  throw HttpError(400, std::string(name) + " is true or false, not " + payroll::Quoted(*value));
}

Reply Import(RequestContext& c) {
  c.AllowQuery({"replace", "again", "delimiter", "decimal_comma", "encoding"});
  const std::string table = c.PathParameter(1);
  const bool replace = QueryFlag(c, "replace");
  const payroll::Repeat repeat = QueryFlag(c, "again") ? payroll::Repeat::kAgain
                                                       : payroll::Repeat::kRefuse;
  const payroll::CsvDialect dialect =
      payroll::MakeCsvDialect(c.Query("delimiter").value_or(","), QueryFlag(c, "decimal_comma"),
                              c.Query("encoding").value_or("utf-8"));
  // The name comes from the path as plain text, so it is matched against the schema's tables here,
  // before the import command sees it.
  if (payroll::FindTable(table) == nullptr) {
    throw HttpError(404, "no table " + payroll::Quoted(table) + " in a payroll database");
  }
  // The request holds pointers to actor and in, so both are named locals that outlive the
  // ImportCommand call below.
  const payroll::Actor actor = c.actor();
  std::istringstream in(c.request().body);
  payroll::ImportRequest request;
  request.db = c.service().db_path;
  request.table = table;
  request.in = &in;
  // A body has no file name, so this text stands in for one.
  request.name = "the request's body";
  request.dialect = dialect;
  request.replace = replace;
  request.repeat = repeat;
  request.actor = &actor;
  request.busy_timeout_ms = kWriterWaitMs;
  const payroll::ImportResult counts = payroll::ImportCommand(request);
  // By now the import has been done. Bytes that are not UTF-8 are replaced in the reply, because a
  // strict dump would throw and make a finished import look failed.
  return JsonReply(json({{"table", table},
                         {"rows", counts.rows},
                         {"added", counts.added},
                         {"updated", counts.updated}})
                       .dump(-1, ' ', false, json::error_handler_t::replace) +
                   "\n");
}

}  // namespace

std::vector<Route> ImportRoutes() {
  return {{"POST", "/api/v1/tables/{table}/import", Role::kOperator, Import, "import",
           Body::kRequired}};
}

}  // namespace pgksi::serve
