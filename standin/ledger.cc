/*
 * Turns text into SQL literals and provides a ledger that reports two stored texts as its error.
 * StandardSqlLiteral is the fallback when no quoting ledger is given.
 */
#include "standin/ledger.h"

#include <utility>

#include "standin/sql_literal.h"

namespace pgksi::standin {

Ledger::~Ledger() = default;

std::string StandardSqlLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    // An inner quote is doubled so that it does not end the literal: O'Neil becomes 'O''Neil'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

FailingLedger::FailingLedger(std::string error, std::string driver_error, Ledger* quoting)
    : error_(std::move(error)), driver_error_(std::move(driver_error)), quoting_(quoting) {}

FailingLedger::~FailingLedger() = default;

bool FailingLedger::Run(std::string_view /*statement*/, std::string& error,
                        std::string& driver_error) {
  error = error_;
  driver_error = driver_error_;
  return false;
}

bool FailingLedger::Next(LedgerRow& /*row*/) { return false; }

std::string FailingLedger::Quote(std::string_view value) {
  // The quoting ledger is borrowed, so it must outlive this object.
  return quoting_ ? quoting_->Quote(value) : StandardSqlLiteral(value);
}

}  // namespace pgksi::standin
