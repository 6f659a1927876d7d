// explain/explanation.h: why a period's amounts were what they were.
//
// An Explanation turns one observed call of the diagnostic plug-in
// (explain/observed_call.h) into what a payroll officer reads: one section a
// rule, each with the figures that the rule worked with, named, and its
// result. Every figure is a value that the plug-in held at one of its
// observation points, or an input as the loan's records gave it to the
// plug-in; none is computed again here.
#ifndef PGKSI_EXPLAIN_EXPLANATION_H_
#define PGKSI_EXPLAIN_EXPLANATION_H_

#include <optional>
#include <string>
#include <vector>

#include "base/money.h"
#include "explain/observed_call.h"
#include "model/loan.h"

namespace pgksi::payroll {

struct Figure {
  enum class Kind {
    kAmount,  // money: shown in the currency's minor units, a JSON number (exact)
    kNumber,  // a factor, a rate: the shortest decimal that reads back exactly, a JSON number
    kDays,    // a day count: a JSON number
    kDate,    // a serial day number: shown and given as YYYY-MM-DD (null: no date)
    kText,    // a host text, UTF-8
    kFlag,    // true or false
  };
  std::string name;   // the JSON key: "factor_int"
  std::string label;  // what the text layout shows: "interest factor"
  Kind kind = Kind::kNumber;
  double value = 0;   // kAmount, kNumber, kDays, kDate, kFlag (0 or 1)
  std::string text;   // kText
};

// One ledger row as the capital rule read it.
struct LedgerRowSeen {
  double valor = 0;
  double aplicado = 0;
  std::string marca;     // UTF-8
  bool counted = false;  // marked and of a positive amount
  double pending_after = 0;  // Pendiente once the row was read
};

struct Section {
  std::string rule;     // "payment_due", "interest", "capital", "insurance"
  std::string title;    // "Payment-due control"
  bool ran = false;     // the call reached the rule
  std::string outcome;  // one line: what the rule decided, and why
  std::vector<Figure> figures;
  std::optional<double> row;  // the amount of the row the rule appended
  std::vector<LedgerRowSeen> ledger_rows;  // capital only
  std::string statement;                   // capital only: the ledger statement
  // insurance only: the premium's formula with the figures the rule used
  // ("Tasa_Seg 35 / 100 × amount 153,000.00 × days 15 × ... = 26.78"); empty
  // when it computed no premium.
  std::string formula;
};

struct Explanation {
  std::string n_prestamo;  // UTF-8, trailing blanks removed
  std::string empleado;
  std::string period_start;  // YYYY-MM-DD
  std::string period_end;
  std::vector<ResultRow> rows;  // as the queue holds them
  std::vector<std::string> trace;
  bool held_back = false;
  bool stopped = false;
  std::vector<Section> sections;  // payment_due, interest, capital, insurance
  // How the text shows money: the payroll's META money_decimals and currency,
  // or 2 decimals and no currency for a case.
  MoneyFormat money;

  const Section& section(const std::string& rule) const;
  // The figure `name` of `rule`, or null.
  const Figure* figure(const std::string& rule, const std::string& name) const;
};

// The explanation of `call`, a call of the diagnostic plug-in on `loan`,
// for a payroll whose money shows as `money`.
Explanation Explain(const Loan& loan, const ObservedCall& call, const MoneyFormat& money = {});

// The text layout: a heading, then one section a rule, each figure on a line
// with its label and value. Money shows in the currency's minor units
// (base/money.h), as every amount the engine shows; a row whose stored amount
// is finer than that (a premium of 1.82754, shown 1.83) also shows the
// amount as stored. Ends with a newline.
std::string ExplanationText(const Explanation& e);

// The JSON form (docs/explain.md). Ends with a newline.
std::string ExplanationJson(const Explanation& e);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXPLAIN_EXPLANATION_H_
