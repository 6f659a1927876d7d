/*
 * Builds JSON by appending to strings, with no tree of values behind it. In JsonText every key and
 * value goes through BeforeValue, which settles the separator from a stack of open brackets.
 * JsonLines then sets finished one-line texts out as the members of an outer object.
 */
#include "exchange/json_lines.h"

#include <nlohmann/json.hpp>

#include "exchange/real_text.h"

namespace pgksi::payroll {
namespace {

// A JSON string, as nlohmann writes one. A string value is freed without
// allocating, unlike an object or an array.
void AppendString(std::string_view utf8, std::string& out) {
  // With `strict`, invalid UTF-8 throws before anything is appended to `out`.
  out += nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

// A value after its key takes no comma, because Key has already made this call for the pair. In an
// array, Integer(1) then Integer(2) gives `[1, 2]`.
void JsonText::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!empty_.empty()) {
    if (!empty_.back()) text_ += ", ";
    empty_.back() = false;
  }
}

JsonText& JsonText::BeginObject() {
  BeforeValue();
  text_ += '{';
  closers_ += '}';
  empty_.push_back(true);
  return *this;
}

JsonText& JsonText::BeginArray() {
  BeforeValue();
  text_ += '[';
  closers_ += ']';
  empty_.push_back(true);
  return *this;
}

// REQUIRES: an object or array is open, as back() and pop_back() are undefined on an empty stack.
JsonText& JsonText::End() {
  text_ += closers_.back();
  closers_.pop_back();
  empty_.pop_back();
  return *this;
}

JsonText& JsonText::Key(std::string_view key) {
  BeforeValue();
  AppendString(key, text_);
  text_ += ": ";
  after_key_ = true;
  return *this;
}

JsonText& JsonText::String(std::string_view utf8) {
  BeforeValue();
  AppendString(utf8, text_);
  return *this;
}

JsonText& JsonText::Real(double value) {
  BeforeValue();
  text_ += ShortestReal(value);
  return *this;
}

JsonText& JsonText::Integer(std::int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}

JsonText& JsonText::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  return *this;
}

JsonText& JsonText::Null() {
  BeforeValue();
  text_ += "null";
  return *this;
}

void JsonLines::AppendKey(std::string_view key) {
  body_ += body_.empty() ? "  " : ",\n  ";
  AppendString(key, body_);
  body_ += ": ";
}

void JsonLines::Value(std::string_view key, const JsonText& value) {
  AppendKey(key);
  body_ += value.text();
}

// Items are copied unescaped, so each must already be JSON text.
void JsonLines::List(std::string_view key, const std::vector<std::string>& items) {
  AppendKey(key);
  body_ += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    body_ += i == 0 ? "\n    " : ",\n    ";
    body_ += items[i];
  }
  body_ += items.empty() ? "]" : "\n  ]";
}

// An empty body gives "{\n}\n", without a blank line.
std::string JsonLines::Finish() const { return "{\n" + body_ + (body_.empty() ? "}\n" : "\n}\n"); }

}  // namespace pgksi::payroll
