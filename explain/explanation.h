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

#include "explain/observed_call.h"
#include "model/loan.h"

namespace pgksi::payroll {

struct Figure {
  enum class Kind {
    kAmount,  // money: shown by FormatAmount, a JSON number
    kNumber,  // a factor, a rate: 17 significant digits, a JSON number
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

  const Section& section(const std::string& rule) const;
  // The figure `name` of `rule`, or null.
  const Figure* figure(const std::string& rule, const std::string& name) const;
};

// The explanation of `call`, a call of the diagnostic plug-in on `loan`.
Explanation Explain(const Loan& loan, const ObservedCall& call);

// The text layout: a heading, then one section a rule, each figure on a line
// with its label and value (money by FormatAmount). Ends with a newline.
std::string ExplanationText(const Explanation& e);

// The JSON form (docs/explain.md). Ends with a newline.
std::string ExplanationJson(const Explanation& e);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXPLAIN_EXPLANATION_H_
