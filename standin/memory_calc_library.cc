/*
 * Answers balance and variable requests from ordered maps in memory, which the setters fill
 * beforehand. Setters and lookups both cut trailing blanks from a concept code before using it as
 * a key, so they meet on the same entry. A lookup that finds nothing answers a default and adds no
 * entry.
 */
#include <map>

#include "base/text.h"
#include "standin/host.h"

namespace pgksi::standin {
namespace {

// Concept codes compare as host texts: trailing blanks do not count.
using payroll::TrimTrailingBlanks;

// std::less<> lets a string_view find a std::string key without a copy.
template <typename V>
using TextMap = std::map<std::string, V, std::less<>>;

}  // namespace

CalcLibrary::~CalcLibrary() = default;

struct MemoryCalcLibrary::State {
  TextMap<double> balances;  // by trimmed concept code
  double default_balance = 0;
  TextMap<std::string> system_variables;                // by exact name
  TextMap<TextMap<std::string>> concept_variables;      // by trimmed concept, then exact name
};

MemoryCalcLibrary::MemoryCalcLibrary() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete: unique_ptr cannot delete the type that the header only
// declares.
MemoryCalcLibrary::~MemoryCalcLibrary() = default;

void MemoryCalcLibrary::SetBalance(std::string_view concept_code, double balance) {
  state_->balances.insert_or_assign(std::string(TrimTrailingBlanks(concept_code)), balance);
}

void MemoryCalcLibrary::SetDefaultBalance(double balance) { state_->default_balance = balance; }

void MemoryCalcLibrary::ClearBalances() {
  state_->balances.clear();
  state_->default_balance = 0;
}

void MemoryCalcLibrary::SetSystemVariable(std::string_view name, std::string_view value) {
  state_->system_variables.insert_or_assign(std::string(name), std::string(value));
}

void MemoryCalcLibrary::SetConceptVariable(std::string_view concept_code, std::string_view name,
                                           std::string_view value) {
  // operator[] creates the concept's inner map on its first variable; setting the same name again
  // replaces the value.
  state_->concept_variables[std::string(TrimTrailingBlanks(concept_code))].insert_or_assign(
      std::string(name), std::string(value));
}

void MemoryCalcLibrary::ClearVariables() {
  state_->system_variables.clear();
  state_->concept_variables.clear();
}

double MemoryCalcLibrary::Balance(std::string_view /*loan*/, std::string_view concept_code) {
  // With "A1" set to 50, "A1  " finds 50 for every loan. A balance set to 0 is still a found entry
  // and hides the default.
  auto it = state_->balances.find(TrimTrailingBlanks(concept_code));
  return it != state_->balances.end() ? it->second : state_->default_balance;
}

std::string MemoryCalcLibrary::SystemVariable(std::string_view name,
                                              std::string_view default_value) {
  auto it = state_->system_variables.find(name);
  // Both branches are views, so only the chosen text is copied. A variable set to the empty text
  // counts as set.
  return std::string(it != state_->system_variables.end() ? std::string_view(it->second)
                                                          : default_value);
}

std::string MemoryCalcLibrary::ConceptVariable(std::string_view concept_code, std::string_view name) {
  auto by_concept = state_->concept_variables.find(TrimTrailingBlanks(concept_code));
  if (by_concept != state_->concept_variables.end()) {
    auto it = by_concept->second.find(name);
    if (it != by_concept->second.end()) return it->second;
  }
  // Reached both when the concept has no variables and when it lacks this name.
  return "No";
}

}  // namespace pgksi::standin
