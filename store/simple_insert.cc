#include "store/simple_insert.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace pgksi::payroll {
namespace {

// Reads the statement from left to right; each method consumes what it
// matches, and leaves the position where it was when it fails. No regular
// expression: a run prepares its statements once, but eval and the tests
// prepare them often, and this form needs no more than a scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

  // The keyword `word` (upper case), in any case, not followed by a letter.
  bool Keyword(std::string_view word) {
    SkipSpace();
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(text_[pos_ + i])) != word[i]) return false;
    }
    const std::size_t end = pos_ + word.size();
    if (end < text_.size() && IsNameChar(text_[end])) return false;
    pos_ = end;
    return true;
  }

  bool Char(char c) {
    SkipSpace();
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // A name: a letter or '_', then letters, digits or '_'.
  bool Name(std::string& name) {
    SkipSpace();
    if (pos_ == text_.size() || std::isdigit(static_cast<unsigned char>(text_[pos_])) ||
        !IsNameChar(text_[pos_])) {
      return false;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    name.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // Everything up to the next ')', which is not consumed; false if a '('
  // comes first or no ')' does.
  bool UpToClose(std::string_view& inside) {
    const std::size_t close = text_.find_first_of("()", pos_);
    if (close == std::string_view::npos || text_[close] != ')') return false;
    inside = text_.substr(pos_, close - pos_);
    pos_ = close;
    return true;
  }

  // A parameter '?' or '?N'; `number` is N, or 0 for a bare one.
  bool Param(int& number) {
    if (!Char('?')) return false;
    number = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      if (number > 100000) return false;  // far past any limit of parameters
      number = number * 10 + (text_[pos_++] - '0');
    }
    return true;
  }

 private:
  static bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<SimpleInsert> ParseSimpleInsert(std::string_view sql) {
  Scanner s(sql);
  SimpleInsert insert;
  std::string_view columns;
  if (!s.Keyword("INSERT") || !s.Keyword("INTO") || !s.Name(insert.table) || !s.Char('(') ||
      !s.UpToClose(columns) || !s.Char(')') || !s.Keyword("VALUES") || !s.Char('(')) {
    return std::nullopt;
  }
  insert.columns.assign(columns);
  // One parameter for each column, separated by commas; a bare '?' takes
  // the number after the largest so far, as SQLite numbers it.
  int bare = 0;
  do {
    int number = 0;
    if (!s.Param(number)) return std::nullopt;
    if (number == 0) number = bare + 1;
    bare = std::max(bare, number);
    insert.params.push_back(number);
  } while (s.Char(','));
  if (!s.Char(')')) return std::nullopt;
  s.Char(';');
  s.SkipSpace();
  if (!s.AtEnd()) return std::nullopt;
  const std::size_t count = 1 + static_cast<std::size_t>(
                                    std::count(insert.columns.begin(), insert.columns.end(), ','));
  if (insert.params.size() != count) return std::nullopt;
  return insert;
}

namespace {

// `C = ?N` (a bare '?' numbered after the largest so far, `bare`).
bool Assignment(Scanner& s, int& bare, SimpleUpdate::Assignment& a) {
  if (!s.Name(a.column) || !s.Char('=') || !s.Param(a.param)) return false;
  if (a.param == 0) a.param = bare + 1;
  bare = std::max(bare, a.param);
  return true;
}

}  // namespace

std::optional<SimpleUpdate> ParseSimpleUpdate(std::string_view sql) {
  Scanner s(sql);
  SimpleUpdate update;
  if (!s.Keyword("UPDATE") || !s.Name(update.table) || !s.Keyword("SET")) return std::nullopt;
  int bare = 0;
  do {
    if (!Assignment(s, bare, update.set.emplace_back())) return std::nullopt;
  } while (s.Char(','));
  if (!s.Keyword("WHERE")) return std::nullopt;
  do {
    if (!Assignment(s, bare, update.where.emplace_back())) return std::nullopt;
  } while (s.Keyword("AND"));
  s.Char(';');
  s.SkipSpace();
  if (!s.AtEnd()) return std::nullopt;
  for (const auto& set : update.set) {
    for (const auto& key : update.where) {
      if (SameNameIgnoringCase(set.column, key.column)) return std::nullopt;
    }
  }
  return update;
}

}  // namespace pgksi::payroll
