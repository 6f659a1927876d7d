#include "exchange/strict_json.h"

#include <new>
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace pgksi::payroll {
namespace {

bool IsPlainName(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_';
    if (!plain) return false;
  }
  return true;
}

constexpr std::size_t kReservedMembers = 64;

// Builds the document from the parser's events, as nlohmann's own DOM
// builder does, and remembers where it is so that errors can name the place.
class StrictBuilder {
 public:
  using string_t = Json::string_t;

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(Json::number_integer_t v) { return Put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(v); }
  bool number_float(Json::number_float_t v, const string_t& /*text*/) { return Put(v); }
  bool string(string_t& v) { return Put(std::move(v)); }
  bool binary(Json::binary_t& v) { return Put(std::move(v)); }

  bool start_object(std::size_t /*size*/) { return Open(Json::object(), true); }
  bool start_array(std::size_t /*size*/) { return Open(Json::array(), false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& k) {
    Frame& top = frames_.back();
    if (!top.keys.insert(k).second) {
      error_ = PathMessage(PathKey(FramePath(frames_.size() - 1), k), "duplicate key");
      return false;
    }
    top.key = std::move(k);
    top.has_key = true;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (ex.id == 406) {  // a number literal beyond the range of a double
      error_ = PathMessage(ErrorPath(), "number " + last_token + " is out of the range of a REAL");
      return false;
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 8: ..."
    std::string what = ex.what();
    std::string problem;
    if (std::size_t at = what.find("parse error at "); at != std::string::npos) {
      problem = "invalid JSON at " + what.substr(at + 15);
    } else if (std::size_t end = what.find("] "); end != std::string::npos) {
      problem = "invalid JSON: " + what.substr(end + 2);
    } else {
      problem = "invalid JSON: " + what;
    }
    error_ = PathMessage(ErrorPath(), EscapedUtf8(problem));
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* value = nullptr;
    bool is_object = false;
    bool has_key = false;
    std::string key;                      // the object's current key
    std::size_t count = 0;                // elements put into the array so far
    std::unordered_set<std::string> keys; // the object's keys so far
  };

  // Places `v` where the parser stands and returns it. Pointers to the
  // containers on the stack stay valid: only the innermost one grows.
  Json* Place(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.is_object) {
      Json& slot = (*top.value)[top.key];
      slot = std::move(v);
      return &slot;
    }
    top.value->push_back(std::move(v));
    ++top.count;
    return &top.value->back();
  }

  template <typename T>
  bool Put(T&& v) {
    Place(Json(std::forward<T>(v)));
    return true;
  }

  bool Open(Json&& empty, bool is_object) {
    if (frames_.size() == kMaxJsonDepth) {
      error_ = PathMessage(ErrorPath(), "arrays and objects nest deeper than " +
                                            std::to_string(kMaxJsonDepth) + " levels");
      return false;
    }
    Json* slot = Place(std::move(empty));
    // An object that grows moves its members, copying their keys; a copy
    // that fails to allocate then destroys members moved already, and the
    // destructor of a member with elements allocates in turn, which ends the
    // program. Room for the members of any object of a case up front keeps
    // an object from growing while it holds anything.
    if (is_object) slot->get_ptr<Json::object_t*>()->reserve(kReservedMembers);
    frames_.emplace_back();
    frames_.back().value = slot;
    frames_.back().is_object = is_object;
    return true;
  }

  bool Close() {
    frames_.pop_back();
    return true;
  }

  // The path of the container on the stack at `depth`, built in place.
  std::string FramePath(std::size_t depth) const {
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& f = frames_[i];
      if (f.is_object) {
        AppendPathKey(path, f.key);
      } else {
        AppendPathIndex(path, f.count - 1);
      }
    }
    return path;
  }

  // The place the parser was reading when it stopped: the current key of the
  // innermost object, or the next element of the innermost array.
  std::string ErrorPath() const {
    if (frames_.empty()) return "";
    std::string path = FramePath(frames_.size() - 1);
    const Frame& top = frames_.back();
    if (top.is_object) return top.has_key ? PathKey(path, top.key) : path;
    return PathIndex(path, top.count);
  }

  Json root_;
  std::vector<Frame> frames_;
  std::string error_;
};

}  // namespace

static std::string WithThousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string CutForMessage(std::string_view text, std::size_t shown) {
  if (text.size() <= shown) return std::string(text);
  // Not inside a UTF-8 sequence.
  const std::size_t cut = Utf8Prefix(text, shown);
  return std::string(text.substr(0, cut)) + "... (" + WithThousands(text.size() - cut) +
         " more characters)";
}

void AppendPathKey(std::string& path, std::string_view key) {
  if (IsPlainName(key) && key.size() <= kShownKey) {
    if (!path.empty()) path += '.';
    path += key;
  } else {
    path += '[';
    path += Json(std::string(key.substr(0, std::min(key.size(), kShownKey))))
                .dump(-1, ' ', false, Json::error_handler_t::replace);
    if (key.size() > kShownKey) {
      path += "... (" + WithThousands(key.size() - kShownKey) + " more characters)";
    }
    path += ']';
  }
}

void AppendPathIndex(std::string& path, std::size_t index) {
  path += '[';
  path += std::to_string(index);
  path += ']';
}

std::string PathKey(std::string_view parent, std::string_view key) {
  std::string out(parent);
  AppendPathKey(out, key);
  return out;
}

std::string PathIndex(std::string_view parent, std::size_t index) {
  std::string out(parent);
  AppendPathIndex(out, index);
  return out;
}

std::string PathMessage(std::string_view path, std::string_view problem) {
  if (path.empty()) return CutForMessage(problem, kShownMessage);
  std::string out = CutForMessage(path, kShownMessage);
  out += ": ";
  out += CutForMessage(problem, kShownMessage);
  return out;
}

void DismantleJson(Json& value) noexcept {
  if (value.is_array()) {
    Json::array_t& array = *value.get_ptr<Json::array_t*>();
    while (!array.empty()) {
      DismantleJson(array.back());
      array.pop_back();
    }
  } else if (value.is_object()) {
    Json::object_t& object = *value.get_ptr<Json::object_t*>();
    while (!object.empty()) {
      DismantleJson(object.back().second);
      object.pop_back();
    }
  }
}

std::optional<Json> ParseStrictJson(std::string_view text, std::string& error) {
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::bad_alloc&) {
    // The half-built document goes away without the allocation that
    // nlohmann's destructor makes for a container with elements.
    DismantleJson(builder.root());
    throw;
  }
  if (!ok) {
    error = builder.error().empty() ? "invalid JSON" : builder.error();
    return std::nullopt;
  }
  return std::move(builder.root());
}

}  // namespace pgksi::payroll
