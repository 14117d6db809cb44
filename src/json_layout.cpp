#include "json_layout.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "errors.h"
#include "json_lexer.h"
#include "scan.h"

namespace quarnel {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// One pass over a JSON text that checks it by the lexical rules of every JSON reader (json_lexer.h) and
// lays it out with two-space indentation, copying member names, strings and numbers byte for byte.
// A text the cursor has read whole is laid out with what JsonChecks says it may skip: strings are most
// of an answer's bytes, and checking them again would double the cost.
// Inside strings, the characters that JSON lets a string hold raw but a terminal must not be given
// (jsonlex::terminalEscape) are written as \u escapes, the same text for every JSON reader; every
// other byte of a string is copied as received. The layout ends with the top-level value: white space
// after it is dropped. It is written to a buffer, so that a text that turns out not to be JSON leaves
// nothing behind; or, given a `stream`, in pieces to that stream as the buffer fills, for a text whose
// layout is known to be JSON within the budget.
class Reindenter {
 public:
  Reindenter(std::string_view in, Lexed lexed, std::ostream* stream = nullptr)
      : p_(in.data()), end_(in.data() + in.size()), lexed_(lexed), budget_(budgetFor(in.size())), stream_(stream) {
    // Room for the layout of a compact answer, or for one piece of it.
    grow(stream ? piece : in.size() + in.size() / 2);
  }

  /// The most bytes the layout of a text read whole by the cursor, with this outline, can take: every
  /// structural character becomes at most a line break and the deepest indentation with it, and every
  /// other byte at most a \u escape (DEL, one byte, becomes six).
  static size_t largestLayout(size_t textSize, const JsonOutline& outline) {
    return 6 * textSize + outline.marks * (2 + 2 * static_cast<size_t>(outline.deepest));
  }

  /// The most bytes the layout of a text of `textSize` bytes may take before it is refused.
  static size_t budgetFor(size_t textSize) { return layoutBudgetFactor * textSize + layoutAllowance; }

  /// Whether the input is exactly one JSON value; its layout is then `output()`.
  bool run() {
    if (lexed_ == Lexed::yes) return layOutChecked();
    bool atValue = true;
    while (atValue || !open_.empty()) {
      if (!(atValue ? startValue(atValue) : continueContainer(atValue))) return false;
    }
    skipSpace();
    return p_ == end_;
  }

  std::string_view output() const { return {data_.get(), static_cast<size_t>(w_ - data_.get())}; }

 private:
  void put(char c) {
    if (w_ == limit_) [[unlikely]]
      room(1);
    *w_++ = c;
  }

  void put(const char* text, size_t size) {
    if (size > static_cast<size_t>(limit_ - w_)) [[unlikely]]
      room(size);
    std::memcpy(w_, text, size);
    w_ += size;
  }

  // As put, where `readable` bytes from `text` may be read: a short write, as most of a layout's are,
  // moves a fixed block into the slack beyond the buffer's room, which needs no call.
  void put(const char* text, size_t size, size_t readable) {
    if (size <= slack && readable >= slack && size <= static_cast<size_t>(limit_ - w_)) {
      std::memcpy(w_, text, slack);
      w_ += size;
      return;
    }
    put(text, size);
  }

  // Copies the input from `from` to `to`.
  void copy(const char* from, const char* to) {
    put(from, static_cast<size_t>(to - from), static_cast<size_t>(end_ - from));
  }

  // Makes room for `size` more bytes. The buffer never grows past the budget, so only a write that does
  // not fit in it is weighed against the budget.
  void room(size_t size) {
    if (static_cast<size_t>(limit_ - w_) >= size) return;
    if (stream_) {
      flush();
      if (static_cast<size_t>(limit_ - w_) >= size) return;
    }
    const size_t written = static_cast<size_t>(w_ - data_.get());
    if (written + size > budget_) {
      throw Failure(
          fmt::format("the answer laid out as JSON would be more than {} times its size; refusing to print it",
                      layoutBudgetFactor));
    }
    const size_t more = std::max(2 * static_cast<size_t>(limit_ - data_.get()), size);
    grow(std::min(more, budget_ - written));
  }

  // Gives the buffer `more` bytes of room beyond what is written, and the slack beyond that. Grown in
  // place where the allocator can: a large buffer is remapped rather than copied, and the old and the
  // new one are never held at once.
  void grow(size_t more) {
    const size_t written = static_cast<size_t>(w_ - data_.get());
    void* bigger = std::realloc(data_.get(), written + more + slack);
    if (!bigger) throw std::bad_alloc();
    static_cast<void>(data_.release());
    data_.reset(static_cast<char*>(bigger));
    w_ = data_.get() + written;
    limit_ = w_ + more;
  }

  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  // Writes the buffer to the stream and empties it.
  void flush() {
    const std::string_view laidOut = output();
    stream_->write(laidOut.data(), static_cast<std::streamsize>(laidOut.size()));
    w_ = data_.get();
  }

  void skipSpace() { p_ = jsonlex::skipSpace(p_, end_); }

  // A line break and the indentation of the current depth.
  void newline() { newline(open_.size()); }

  [[gnu::always_inline]] void newline(size_t depth) { put(indentation.data(), 1 + 2 * depth, indentation.size()); }

  // A line feed and the indentation of the deepest nesting.
  static constexpr std::array<char, 1 + 2 * maxJSONDepth> indentation = [] {
    std::array<char, 1 + 2 * maxJSONDepth> line{};
    line.fill(' ');
    line[0] = '\n';
    return line;
  }();

  // The layout of a text that the cursor has read whole (see JsonChecks): each token is laid out by its
  // first byte alone, without the checks of the states above, which would double the cost.
  bool layOutChecked() {
    size_t depth = 0;
    while ((p_ = jsonlex::skipSpace(p_, end_)) != end_) {
      const char c = *p_;
      switch (c) {
        case '"':
          if (!copyShortString()) quotedString();
          break;
        case '{':
        case '[': {
          const char* inside = jsonlex::skipSpace(p_ + 1, end_);
          if (*inside == closerOf(c)) {
            put(c);
            put(*inside);
            p_ = inside + 1;
            break;
          }
          put(c);
          newline(++depth);
          p_ = inside;
          break;
        }
        case '}':
        case ']':
          newline(--depth);
          put(c);
          ++p_;
          break;
        case ',':
          put(',');
          newline(depth);
          ++p_;
          break;
        case ':':
          put(": ", 2);
          ++p_;
          break;
        default: copyToken(scalarEnd(p_));
      }
    }
    return true;
  }

  // Copies the string at the reader's place in a checked text where it closes within the sixteen bytes
  // after its quote with nothing before its end that the layout must look at. False for any other.
  bool copyShortString() {
    const char* inside = p_ + 1;
    const ptrdiff_t length = scan::shortString<scan::StringStops::escapeOrBeyondASCII>(inside, end_);
    if (length < 0) return false;
    // What may be read is reckoned from the inside, as the step reckoned it, so that it is reckoned once.
    put(p_, static_cast<size_t>(length) + 2, static_cast<size_t>(end_ - inside) + 1);
    p_ = inside + length + 1;
    return true;
  }

  // The end of the number or literal at `p` in a checked text: a literal is known by its first letter,
  // a number ends at the first byte that none has.
  const char* scalarEnd(const char* p) const {
    if (*p == 't' || *p == 'n') return p + 4;
    if (*p == 'f') return p + 5;
    while (p < end_ && numberBytes[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  static constexpr std::array<bool, 256> numberBytes = [] {
    std::array<bool, 256> number{};
    for (const char c : std::string_view("0123456789+-.eE")) number[static_cast<unsigned char>(c)] = true;
    return number;
  }();

  static char closerOf(char opener) { return opener == '{' ? '}' : ']'; }

  // Copies a scalar (atValue becomes false) or opens a container; in a non-empty container it stops at
  // the first element (atValue stays true), an empty one is written whole.
  bool startValue(bool& atValue) {
    skipSpace();
    const char c = peek();
    if (c != '{' && c != '[') {
      atValue = false;
      return scalar();
    }
    if (open_.size() >= static_cast<size_t>(maxJSONDepth)) {
      throw Failure(fmt::format("the answer is nested more than {} levels deep; refusing to print it", maxJSONDepth));
    }
    ++p_;
    skipSpace();
    if (peek() == closerOf(c)) {
      ++p_;
      put(c);
      put(closerOf(c));
      atValue = false;
      return true;
    }
    open_.push_back(c);
    put(c);
    newline();
    atValue = true;
    return c == '[' || memberName();
  }

  // After an element of the innermost container: a comma leads to the next element, a closer ends it.
  bool continueContainer(bool& atValue) {
    skipSpace();
    const char c = peek();
    ++p_;
    if (c == ',') {
      put(',');
      newline();
      atValue = true;
      return open_.back() == '[' || memberName();
    }
    if (c != closerOf(open_.back())) return false;
    open_.pop_back();
    newline();
    put(c);
    return true;
  }

  // A member's name and its colon, written as "name": with one space after.
  bool memberName() {
    skipSpace();
    if (peek() != '"' || !quotedString()) return false;
    skipSpace();
    if (peek() != ':') return false;
    ++p_;
    put(": ", 2);
    return true;
  }

  bool scalar() {
    const char c = peek();
    if (c == '"') return quotedString();
    if (c == '-' || (c >= '0' && c <= '9')) {
      bool whole = false;
      return copyToken(jsonlex::number(p_, end_, whole));
    }
    return copyToken(jsonlex::literal(p_, end_, "true")) || copyToken(jsonlex::literal(p_, end_, "false")) ||
           copyToken(jsonlex::literal(p_, end_, "null"));
  }

  // Copies the string at the reader's place, writing what a terminal must not be given raw as \u
  // escapes. One search from the opening quote finds both the closing quote and those characters; in a
  // text not known to keep the lexical rules, the string is checked by them first.
  bool quotedString() {
    if (lexed_ == Lexed::no && !jsonlex::string(p_, end_)) return false;
    const char* copied = p_;
    const char* p = p_ + 1;
    for (;;) {
      p = jsonlex::layoutStop(p, end_);
      if (p == end_) return false;
      if (*p == '"') break;
      if (*p == '\\') {
        if (end_ - p < 2) return false;
        p += 2;  // the escaped character; the hex digits of \u hold neither quote nor backslash
        continue;
      }
      long cp = 0;
      const size_t length = jsonlex::terminalEscape(p, end_, cp);
      if (length == 0) {  // not one of those after all: copied as it is
        ++p;
        continue;
      }
      copy(copied, p);
      char escape[7];
      fmt::format_to(escape, "\\u{:04x}", cp);
      put(escape, 6);
      p += length;
      copied = p;
    }
    ++p;
    copy(copied, p);
    p_ = p;
    return true;
  }

  // Copies the token from the reader's place to `after`, its end as the lexer found it; false when
  // the lexer found none.
  bool copyToken(const char* after) {
    if (!after) return false;
    copy(p_, after);
    p_ = after;
    return true;
  }

  const char* p_;
  const char* end_;
  Lexed lexed_;
  size_t budget_;
  std::ostream* stream_;
  // The size of the pieces a layout written as it is made is written in.
  static constexpr size_t piece = size_t{256} << 10;
  // What the buffer is allocated with: grown by realloc.
  struct Free {
    void operator()(char* data) const { std::free(data); }
  };
  // Bytes beyond the room of the buffer that a short write may fill before it counts what it wrote.
  static constexpr size_t slack = 32;

  std::unique_ptr<char, Free> data_;
  char* w_ = nullptr;
  char* limit_ = nullptr;
  std::vector<char> open_;
};

}  // namespace

bool writeJSONLayout(std::ostream& out, std::string_view text, const JsonChecks& checks) {
  // A byte order mark is stepped over, as every reader of an answer steps over it: what follows is laid
  // out as the tables read it.
  if (text.starts_with(byteOrderMark)) text.remove_prefix(byteOrderMark.size());
  const bool inPieces = checks.lexed == Lexed::yes && checks.outline &&
                        Reindenter::largestLayout(text.size(), *checks.outline) <= Reindenter::budgetFor(text.size());
  Reindenter layout(text, checks.lexed, inPieces ? &out : nullptr);
  if (!layout.run()) return false;
  const std::string_view laidOut = layout.output();
  out.write(laidOut.data(), static_cast<std::streamsize>(laidOut.size()));
  return true;
}

}  // namespace quarnel
