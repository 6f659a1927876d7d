// exchange/json_lines.h: JSON written as it is built, in the layout of
// `pgksi eval`'s outcome.
//
// The engine's other JSON texts are nlohmann values written by nlohmann's
// dump. The outcome of `pgksi eval` (docs/eval-format.md) has a layout of
// its own, which people read and diff:
//
//   {
//     "rows": [
//       {"concept": "INT", "amount": 49}
//     ],
//     "loan": {"F_Ult_Int": null, "Per_I": 0},
//     "stopped": false
//   }
//
// and it is written as it is built rather than from a tree: it must come
// out whole or not at all when memory runs out, and an nlohmann tree
// allocates as it is destroyed, where running out would end the program.
// Strings are written by nlohmann (UTF-8; quotes, backslashes and control
// characters escaped), reals as ShortestReal (exchange/real_text.h) writes
// them, 49 rather than 49.0. A failed allocation throws std::bad_alloc as
// usual.
#ifndef PGKSI_EXCHANGE_JSON_LINES_H_
#define PGKSI_EXCHANGE_JSON_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pgksi::payroll {

// One JSON value on one line, written as it is built: ", " between the
// items of an object or array, ": " after a key.
//
//   JsonText().BeginObject().Key("Per_I").Integer(0).End().text()
//       == R"({"Per_I": 0})"
class JsonText {
 public:
  JsonText& BeginObject();
  JsonText& BeginArray();
  JsonText& End();  // of the innermost object or array
  JsonText& Key(std::string_view key);  // in an object, before its value
  JsonText& String(std::string_view utf8);
  JsonText& Real(double value);
  JsonText& Integer(std::int64_t value);
  JsonText& Bool(bool value);
  JsonText& Null();

  // The text. REQUIRES: every object and array has ended.
  const std::string& text() const { return text_; }

 private:
  void BeforeValue();

  std::string text_;
  // Of each object and array open, innermost last: the bracket that ends
  // it, and whether it has no item yet.
  std::string closers_;
  std::vector<bool> empty_;
  bool after_key_ = false;
};

// A JSON object with one key a line, two blanks in, written as it is built.
class JsonLines {
 public:
  // `"key": value` on one line.
  void Value(std::string_view key, const JsonText& value);
  // `"key": [`, each item on a line of its own four blanks in, `]`; or
  // `"key": []` when there is none.
  void List(std::string_view key, const std::vector<std::string>& items);

  // The object, ending with a newline.
  std::string Finish() const;

 private:
  void AppendKey(std::string_view key);

  std::string body_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_JSON_LINES_H_
