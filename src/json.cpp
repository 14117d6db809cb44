#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "json_lexer.h"
#include "text.h"

namespace quarnel {

namespace {

const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_float: return "a fraction";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    case Json::value_t::binary: return "a number";
    default: return "null";
  }
}

// A number beyond the range of a double, which the tree keeps as the bytes of its text (see
// BoundedBuilder): JSON text itself never gives the tree a binary value.
bool beyondDouble(const Json& j) { return j.is_binary(); }

std::string numberText(const Json& j) {
  const auto& bytes = j.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

std::string prefixOf(const std::string& where) { return where.empty() ? "" : where + ": "; }

}  // namespace

std::string typeMismatch(const Json& j, const char* expected, const std::string& where) {
  return fmt::format("{}{} where {} belongs", where.empty() ? "" : where + ": ", typeName(j), expected);
}

void readValue(const Json& j, std::string& out, const std::string& where) {
  if (!j.is_string()) throw DecodeError(typeMismatch(j, "a text", where));
  out = j.get_ref<const std::string&>();
}

void readValue(const Json& j, bool& out, const std::string& where) {
  if (!j.is_boolean()) throw DecodeError(typeMismatch(j, "a boolean", where));
  out = j.get<bool>();
}

void readValue(const Json& j, int64_t& out, const std::string& where) {
  if (beyondDouble(j)) {
    throw DecodeError(fmt::format("{}{} is out of range for a whole number", prefixOf(where), numberText(j)));
  }
  // The tree keeps every number without sign or fraction as unsigned; past the signed range it stays
  // unsigned even though it is a whole number.
  if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw DecodeError(
        fmt::format("{}{} is out of range for a whole number", where.empty() ? "" : where + ": ", j.get<uint64_t>()));
  }
  if (!j.is_number_integer()) throw DecodeError(typeMismatch(j, "a whole number", where));
  out = j.get<int64_t>();
}

void readValue(const Json& j, double& out, const std::string& where) {
  if (beyondDouble(j))
    throw DecodeError(fmt::format("{}{} is out of range for a number", prefixOf(where), numberText(j)));
  if (!j.is_number()) throw DecodeError(typeMismatch(j, "a number", where));
  out = j.get<double>();
}

void readValue(const Json& j, Timestamp& out, const std::string& where) {
  if (!j.is_string()) throw DecodeError(typeMismatch(j, "a timestamp", where));
  const auto& text = j.get_ref<const std::string&>();
  const std::optional<Timestamp> parsed = parseRFC3339(text);
  if (!parsed) {
    throw DecodeError(fmt::format("{}{} is not an RFC 3339 timestamp", where.empty() ? "" : where + ": ", quote(text)));
  }
  out = *parsed;
}

void scanValue(JsonCursor& in, std::string& out) { in.string(out); }

void scanValue(JsonCursor& in, bool& out) { out = in.boolean(); }

void scanValue(JsonCursor& in, int64_t& out) { out = in.integer(); }

void scanValue(JsonCursor& in, double& out) { out = in.number(); }

void scanValue(JsonCursor& in, Timestamp& out) {
  std::string scratch;
  const std::optional<Timestamp> parsed = parseRFC3339(in.stringView(scratch));
  if (!parsed) throw JsonCursor::GiveUp{};
  out = *parsed;
}

namespace {

// A JSON library message without its "[json.exception.…] " tag.
std::string untagged(std::string_view message) {
  if (const size_t pos = message.find("] "); message.starts_with("[json.exception.") && pos != std::string_view::npos) {
    message.remove_prefix(pos + 2);
  }
  return std::string(message);
}

// The digits of a decimal number without sign, leading or trailing zeros, and the power of ten of its
// last digit: two texts stand for the same number exactly when these are equal.
std::pair<std::string, long> decimalValue(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  long exponent = 0;
  if (const size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    text = text.substr(0, e);
  }
  std::string digits;
  if (const size_t point = text.find('.'); point != std::string_view::npos) {
    exponent -= static_cast<long>(text.size() - point - 1);
    digits.append(text.substr(0, point)).append(text.substr(point + 1));
  } else {
    digits = text;
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {"", 0};
  const size_t last = digits.find_last_not_of('0');
  exponent += static_cast<long>(digits.size() - last - 1);
  return {digits.substr(first, last - first + 1), exponent};
}

// Whether the double the library keeps for the number `text` is written back as the same number.
bool keptExactly(double value, std::string_view text) {
  char shortest[32];
  const auto end = std::to_chars(shortest, shortest + sizeof shortest, value).ptr;
  return decimalValue(text) == decimalValue(std::string_view(shortest, static_cast<size_t>(end - shortest)));
}

// A number beyond the range of a double in a text for the tree, and where it stands among the text's
// numbers (0 for the first number token).
struct BeyondDouble {
  size_t ordinal;
  std::string text;
};

// A JSON text made fit for the library's parser, which refuses two things the program reads: a surrogate
// escape without its partner, which becomes \uFFFD as the cursor reads it (text written by a website's
// visitors reaches the answers, and one such escape must not spoil a listing), and a number beyond the
// range of a double, which becomes 0 followed by spaces, so that the tree can keep its text (see
// BoundedBuilder) and a record that does not name its member reads as the cursor reads it. Each change
// keeps the length, so that the parser's messages point at the same bytes.
struct TreeText {
  std::string mended;  // empty when the text needs no change
  std::vector<BeyondDouble> beyond;
};

using jsonlex::hex4;
using jsonlex::highSurrogate;
using jsonlex::lowSurrogate;

// Whether the number token `text` is beyond the range of a double, as the library's parser reads it.
bool beyondDoubleRange(std::string_view text) {
  // Without an exponent, a number of fewer than 309 digits is below the largest double.
  if (text.find_first_of("eE") == std::string_view::npos && text.size() < 309) return false;
  return !std::isfinite(std::strtod(std::string(text).c_str(), nullptr));
}

// Walks `body` as the JSON grammar divides it, strings and the numbers outside them; a text that breaks
// the grammar is the parser's to refuse, and what is changed past the break does not matter.
TreeText treeText(std::string_view body) {
  TreeText result;
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  const auto replace = [&](const char* at, std::string_view with) {
    if (result.mended.empty()) result.mended.assign(body);
    result.mended.replace(static_cast<size_t>(at - begin), with.size(), with);
  };
  size_t numbers = 0;
  for (const char* p = begin; p < end;) {
    const char c = *p;
    if (c == '"') {
      for (++p; p < end && *p != '"'; ++p) {
        if (*p != '\\') continue;
        if (end - p < 2) break;
        if (p[1] != 'u') {
          ++p;  // the escaped character
          continue;
        }
        const long cp = hex4(p + 2, end);
        if (highSurrogate(cp) && end - p >= 12 && p[6] == '\\' && p[7] == 'u' && lowSurrogate(hex4(p + 8, end))) {
          p += 11;
        } else if (highSurrogate(cp) || lowSurrogate(cp)) {
          replace(p + 2, "FFFD");
          p += 5;
        }
      }
      if (p < end) ++p;  // the closing quote
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      bool whole = false;
      const char* after = jsonlex::number(p, end, whole);
      if (!after) {
        ++p;
        continue;
      }
      const std::string_view token(p, static_cast<size_t>(after - p));
      if (beyondDoubleRange(token)) {
        result.beyond.push_back({numbers, std::string(token)});
        replace(p, "0" + std::string(token.size() - 1, ' '));
      }
      ++numbers;
      p = after;
    } else {
      ++p;
    }
  }
  return result;
}

// Builds the tree of a JSON text as the library would, but refuses text nested deeper than the decoding
// limit and trees that would take more memory than the budget, so that nothing built from an answer
// recurses without bound or grows out of proportion to it. Remembers the first number that a write of
// the tree would not send back as it was written.
template <class Tree>
class BoundedBuilder {
 public:
  using number_integer_t = typename Tree::number_integer_t;
  using number_unsigned_t = typename Tree::number_unsigned_t;
  using number_float_t = typename Tree::number_float_t;
  using string_t = typename Tree::string_t;
  using binary_t = typename Tree::binary_t;

  BoundedBuilder(Tree& root, size_t textSize, std::vector<BeyondDouble> beyond)
      : dom_(root), budget_(treeBudget(textSize)), beyond_(std::move(beyond)) {}

  bool null() { return charge() && dom_.null(); }
  bool boolean(bool value) { return charge() && dom_.boolean(value); }
  bool number_integer(number_integer_t value) {
    if (const std::string* text = beyondDouble()) return keepText(*text);
    return charge() && dom_.number_integer(value);
  }
  bool number_unsigned(number_unsigned_t value) {
    if (const std::string* text = beyondDouble()) return keepText(*text);
    return charge() && dom_.number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) {
    if (const std::string* beyond = beyondDouble()) return keepText(*beyond);
    if (changedNumber.empty() && !keptExactly(value, text)) changedNumber = text;
    return charge() && dom_.number_float(value, text);
  }
  bool string(string_t& value) { return charge(value.size()) && dom_.string(value); }
  bool binary(binary_t& value) { return charge(value.size()) && dom_.binary(value); }
  bool start_object(size_t size) { return enter() && dom_.start_object(size); }
  bool key(string_t& name) { return charge(memberCost + name.size()) && dom_.key(name); }
  bool end_object() { return leave() && dom_.end_object(); }
  bool start_array(size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() { return leave() && dom_.end_array(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Its "last read: '…'" excerpt quotes the raw input, which may hold anything.
    throw DecodeError(lineSafe(untagged(e.what())));
  }

  std::string changedNumber;

 private:
  // What the tree spends beyond the text, about: a value and its place in a container; a container's
  // own storage; an object member's node and name.
  static constexpr size_t valueCost = 32;
  static constexpr size_t containerCost = 96;
  static constexpr size_t memberCost = 64;

  static size_t treeBudget(size_t textSize) { return treeBudgetFactor * textSize + budgetAllowance; }

  // The text of the number now read when it is one beyond a double, which the parser read as 0.
  const std::string* beyondDouble() {
    const size_t ordinal = numbersRead_++;
    if (nextBeyond_ == beyond_.size() || beyond_[nextBeyond_].ordinal != ordinal) return nullptr;
    return &beyond_[nextBeyond_++].text;
  }

  // Keeps a number beyond a double as the bytes of its text: no decoder takes it for a number, and a
  // record holding it is never written back, since it would not go back as it came.
  bool keepText(const std::string& text) {
    if (changedNumber.empty()) changedNumber = text;
    binary_t bytes(typename binary_t::container_type(text.begin(), text.end()));
    return charge(text.size()) && dom_.binary(bytes);
  }

  bool charge(size_t extra = 0) {
    used_ += valueCost + extra;
    if (used_ > budget_) {
      throw BeyondBounds(
          fmt::format("the answer would take more than {} times its size in memory to read", treeBudgetFactor));
    }
    return true;
  }

  bool enter() {
    if (++depth_ > maxJSONDepth)
      throw BeyondBounds(fmt::format("the text is nested more than {} levels deep", maxJSONDepth));
    return charge(containerCost);
  }

  bool leave() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Tree> dom_;
  size_t budget_;
  size_t used_ = 0;
  int depth_ = 0;
  std::vector<BeyondDouble> beyond_;
  size_t numbersRead_ = 0;
  size_t nextBeyond_ = 0;
};

template <class Tree>
Tree parseBounded(std::string_view body, std::string* changedNumber = nullptr) {
  // The library takes a NUL byte for the end of the text and would read what stands before it as the
  // whole answer; JSON never holds one.
  if (const size_t nul = body.find('\0'); nul != std::string_view::npos) {
    throw DecodeError(fmt::format("parse error at byte {}: a NUL byte, which JSON text never holds", nul + 1));
  }
  TreeText text = treeText(body);
  Tree tree;
  BoundedBuilder<Tree> builder(tree, body.size(), std::move(text.beyond));
  Tree::sax_parse(text.mended.empty() ? body : std::string_view(text.mended), &builder);
  if (changedNumber) *changedNumber = std::move(builder.changedNumber);
  return tree;
}

}  // namespace

thread_local RecordBudget* RecordBudget::current_ = nullptr;

RecordBudget::RecordBudget(size_t textSize) : left_(recordBudgetFactor * textSize + budgetAllowance), outer_(current_) {
  current_ = this;
}

RecordBudget::~RecordBudget() { current_ = outer_; }

void RecordBudget::charge(size_t count, size_t size) {
  RecordBudget* budget = current_;
  if (!budget) return;
  if (count > budget->left_ / size) {
    throw BeyondBounds(
        fmt::format("the answer would take more than {} times its size in memory to read", recordBudgetFactor));
  }
  budget->left_ -= count * size;
}

Json parseJSON(std::string_view body) { return parseBounded<Json>(body); }

OrderedJson parseOrderedJSON(std::string_view body, std::string& inexact) {
  return parseBounded<OrderedJson>(body, &inexact);
}

std::string toIndentedJSON(const OrderedJson& value) {
  const std::string dumped = value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  std::string safe;
  jsonlex::appendTerminalSafe(safe, dumped);
  std::string out;
  out.reserve(safe.size());
  for (const char c : safe) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quarnel
