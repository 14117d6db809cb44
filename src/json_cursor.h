// A forward-only reader of JSON text that decodes values where they stand, without building a tree; its
// lexical rules are those of json_lexer.h.
// It is the quick road for large answers: it accepts nothing that parseJSON would refuse, and gives up
// (throws JsonCursor::GiveUp) at anything it cannot decode exactly as the tree would — a syntax error,
// a value of another type than the caller expects, a number outside the caller's range — so that the
// caller can read the same text the slow way, which also words the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json_lexer.h"

namespace quarnel {

class JsonCursor {
 public:
  /// Thrown where the cursor stops; carries nothing, because the slow road says what was wrong.
  struct GiveUp {};

  /// A cursor at the start of `text`, which must outlive it.
  explicit JsonCursor(std::string_view text);

  /// Consumes a null literal if one comes next; true when it did.
  bool null();

  /// Reads a string value into `out`.
  void string(std::string& out);

  /// Reads a string value; the view points into the text, or into `scratch` when the string has escapes
  /// or characters beyond ASCII, and is valid while both are.
  std::string_view stringView(std::string& scratch);

  /// Steps over a string value, checking it.
  void skipString();

  /// Reads true or false.
  bool boolean();

  /// Reads a number written without fraction or exponent that fits 64 signed bits.
  int64_t integer();

  /// Reads any number as a double, as the tree converts it.
  double number();

  /// Reads an object, calling `member(key)` with the cursor at each member's value; `member` must
  /// read or skip that value. The key is only valid during the call.
  template <class F>
  void object(F&& member);

  /// Reads an array, calling `element()` with the cursor at each element; `element` must read or
  /// skip it.
  template <class F>
  void array(F&& element);

  /// Steps over one value of any kind, checking it.
  void skip();

  /// Checks that nothing but white space is left.
  void finish();

  /// How far into the text the cursor is, in bytes.
  size_t offset() const { return static_cast<size_t>(pos_ - begin_); }

  /// What the cursor has counted of the text so far.
  JsonOutline outline() const { return outline_; }

 private:
  char next();
  void expect(char c);
  std::string_view stringViewRest(std::string& scratch);
  void skipStringRest();
  void enter();
  void literal(std::string_view word);
  const char* run();
  void decodeRest(std::string* out);
  size_t rawLength(const char* from) const;
  std::string_view numberToken(bool& whole);

  const char* begin_;
  const char* pos_;
  const char* end_;
  int depth_ = 0;
  JsonOutline outline_;
};

// Inline, as every token of every answer passes here.
[[gnu::always_inline]] inline char JsonCursor::next() {
  pos_ = jsonlex::skipSpace(pos_, end_);
  return pos_ < end_ ? *pos_ : '\0';
}

[[gnu::always_inline]] inline void JsonCursor::expect(char c) {
  if (next() != c || pos_ == end_) throw GiveUp{};
  ++pos_;
}

inline void JsonCursor::literal(std::string_view word) {
  next();
  const char* after = jsonlex::literal(pos_, end_, word);
  if (!after) throw GiveUp{};
  pos_ = after;
}

inline bool JsonCursor::null() {
  if (next() != 'n') return false;
  literal("null");
  return true;
}

inline std::string_view JsonCursor::stringView(std::string& scratch) {
  expect('"');
  if (const ptrdiff_t length = jsonlex::shortPlainString(pos_, end_); length >= 0) {
    const std::string_view view(pos_, static_cast<size_t>(length));
    pos_ += length + 1;
    return view;
  }
  return stringViewRest(scratch);
}

inline void JsonCursor::skipString() {
  if (next() == '"') {
    if (const ptrdiff_t length = jsonlex::shortPlainString(pos_ + 1, end_); length >= 0) {
      pos_ += length + 2;
      return;
    }
  }
  skipStringRest();
}

template <class F>
void JsonCursor::object(F&& member) {
  expect('{');
  enter();
  if (next() == '}') {
    ++pos_;
    --depth_;
    return;
  }
  std::string scratch;
  for (;;) {
    const std::string_view name = stringView(scratch);
    expect(':');
    outline_.marks += 2;  // the colon, and the comma or closer after the value
    member(name);
    const char c = next();
    if (c != ',' && c != '}') throw GiveUp{};
    ++pos_;
    if (c == '}') break;
  }
  --depth_;
}

template <class F>
void JsonCursor::array(F&& element) {
  expect('[');
  enter();
  if (next() == ']') {
    ++pos_;
    --depth_;
    return;
  }
  for (;;) {
    element();
    ++outline_.marks;  // the comma or closer after it
    const char c = next();
    if (c != ',' && c != ']') throw GiveUp{};
    ++pos_;
    if (c == ']') break;
  }
  --depth_;
}

}  // namespace quarnel
