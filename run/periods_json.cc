/*
 * Turns periods that were already read into a line of JSON text, without touching the database.
 * PeriodObject builds the object of one period, for a list or alone, and Dump makes the text in
 * both cases.
 */
#include "run/periods_json.h"

#include <nlohmann/json.hpp>

namespace pgksi::payroll {
namespace {

using nlohmann::json;

// An empty list stays an array, [], where a default json value would be null.
json IntList(const std::vector<int>& list) {
  json out = json::array();
  for (int n : list) out.push_back(n);
  return out;
}

// A missing run or post is written as null, so a reader finds the same keys in every period.
json PeriodObject(const PeriodStatus& p) {
  json run = nullptr;
  if (p.run) {
    run = {{"id", p.run->id},
           {"finished", p.run->finished},
           {"loans", p.run->loans},
           {"rows", p.run->rows},
           {"held_back", p.run->held},
           {"rejected", p.run->rejected},
           {"warnings", p.run->warnings},
           {"shards", p.run->shards.shards},
           {"shards_committed", IntList(p.run->shards.committed)},
           {"shards_missing", IntList(p.run->shards.Missing())},
           {"complete", p.run->shards.complete()}};
  }
  json post = nullptr;
  if (p.post) post = {{"posted", p.post->posted}, {"run", p.post->run}};
  return {{"code", p.code},     {"payroll_type", p.payroll_type},
          {"f_ini", p.f_ini},   {"f_fin", p.f_fin},
          {"state", p.state},   {"run", run},
          {"post", post}};
}

// One line; bytes that are not UTF-8 become U+FFFD rather than an exception.
std::string Dump(const json& object) {
  // The indent of -1 adds no line breaks, and false keeps non-ASCII characters as UTF-8 instead of
  // escaping them.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string PeriodsJson(const std::vector<PeriodStatus>& periods) {
  json list = json::array();
  for (const PeriodStatus& p : periods) list.push_back(PeriodObject(p));
  return Dump({{"periods", list}});
}

std::string PeriodJson(const PeriodStatus& period) { return Dump(PeriodObject(period)); }

}  // namespace pgksi::payroll
