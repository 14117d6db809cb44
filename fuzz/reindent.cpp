// printJSON on any answer body. Text that the JSON reader accepts comes out as the same JSON value in
// exactly the two-space layout, ending with the value and one line feed; whatever it re-indents differs
// from the body only in white space outside strings and in the characters a terminal must not be given
// raw, written as \u escapes, and stays the same when printed again; what it refuses is printed as
// received but cleaned as a block, but for final newlines; a text nested past the limit is refused
// whole. Nothing printed can drive a terminal.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "errors.h"
#include "json_cursor.h"
#include "render.h"
#include "support.h"

using namespace quarnel;

namespace {

// What printJSON writes, or nothing where it refuses an answer beyond its output budget or nested past
// the limit; `refusal` then holds the message.
std::optional<std::string> printed(std::string_view body, std::string* refusal = nullptr) {
  std::ostringstream out;
  try {
    printJSON(out, body);
  } catch (const Failure& e) {
    fuzz::require(out.str().empty(), "a refused answer was printed in part");
    if (refusal) *refusal = e.what();
    return std::nullopt;
  }
  return out.str();
}

// `text` with each character a terminal must not be given raw inside a JSON string (DEL, C1 controls,
// U+2028 to U+202E, U+2066 to U+2069) written as its \u escape; written apart from the program's own.
std::string terminalEscaped(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const long cp = decodeUTF8(text, pos);
    if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
        (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04lx", cp);
      out += escape;
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

// The deepest nesting of arrays and objects in `bare`, JSON without white space outside strings.
size_t nesting(std::string_view bare) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < bare.size(); ++i) {
    const char c = bare[i];
    if (inString) {
      if (c == '\\') ++i;
      inString = c != '"';
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    } else {
      inString = c == '"';
    }
  }
  return deepest;
}

// `text` without the white space that stands outside string literals.
std::string withoutLayout(std::string_view text) {
  std::string kept;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      kept += c;
      if (c == '\\' && i + 1 < text.size()) {
        kept += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      kept += c;
      inString = c == '"';
    }
  }
  return kept;
}

// The two-space layout of `bare`, JSON without white space outside strings, written independently of
// the program's own.
std::string laidOut(std::string_view bare) {
  std::string out;
  size_t depth = 0;
  const auto newline = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  bool inString = false;
  for (size_t i = 0; i < bare.size(); ++i) {
    const char c = bare[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += bare[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    const bool empty = i + 1 < bare.size() && (bare[i + 1] == '}' || bare[i + 1] == ']');
    switch (c) {
      case '{':
      case '[':
        out += c;
        if (empty) {
          out += bare[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      default: out += c; inString = c == '"';
    }
  }
  return out;
}

// What the cursor counts of `body` where it reads it whole, as it does an answer that the client then
// prints as lexed.
std::optional<JsonOutline> readWhole(std::string_view body) {
  try {
    JsonCursor in(body);
    in.skip();
    in.finish();
    return in.outline();
  } catch (const JsonCursor::GiveUp&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::textOf(data, size);
  std::string refusal;
  const std::optional<std::string> result = printed(body, &refusal);
  using Ordered = nlohmann::ordered_json;
  // The parser stops at a NUL byte as at the end of the text; JSON never holds one.
  const bool accepted = body.find('\0') == std::string_view::npos && Ordered::accept(body);
  if (const std::optional<JsonOutline> outline = readWhole(body)) {
    // As the client prints an answer the cursor has read: the same layout, or the same refusal with
    // nothing written, though it may be written in pieces.
    std::ostringstream lexed;
    std::string lexedRefusal;
    try {
      printJSON(lexed, JSONAnswer{std::string(body), {Lexed::yes, outline}});
    } catch (const Failure& e) {
      fuzz::require(lexed.str().empty(), "a refused answer read whole was printed in part");
      lexedRefusal = e.what();
    }
    fuzz::require(result ? lexed.str() == *result : lexedRefusal == refusal,
                  "a text the cursor read whole was laid out otherwise");
  }
  if (!result) {
    // Refused as too large to print (only an answer whose layout outgrows it many times over), or as
    // nested past the limit.
    const bool deep = refusal.starts_with("the answer is nested more than");
    fuzz::require(deep || body.size() < (size_t{1} << 20), "a large answer was refused");
    fuzz::require(!deep || !accepted || nesting(withoutLayout(body)) > static_cast<size_t>(maxJSONDepth),
                  "JSON within the nesting limit was refused as too deep");
    return 0;
  }
  const std::string& out = *result;
  fuzz::require(out.ends_with('\n'), "the output does not end with a newline");
  if (trim(body).empty()) {
    fuzz::require(out == "null\n", "a blank body is not printed as null");
    return 0;
  }
  // A byte order mark before the text is dropped, as the tables read it; the rest is laid out.
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  const std::string_view content = body.starts_with(byteOrderMark) ? body.substr(byteOrderMark.size()) : body;
  std::string_view unchanged = body;
  unchanged.remove_suffix(unchanged.size() - (unchanged.find_last_not_of('\n') + 1));
  const bool refused = out == cleanBlock(unchanged) + "\n";
  fuzz::require(fuzz::terminalSafe(out, !refused), "the output can drive a terminal");

  if (accepted && !content.starts_with(byteOrderMark)) {
    fuzz::require(nesting(withoutLayout(content)) <= static_cast<size_t>(maxJSONDepth),
                  "JSON nested too deep was printed");
    fuzz::require(out == terminalEscaped(laidOut(withoutLayout(content))) + "\n", "valid JSON was not laid out");
    fuzz::require(Ordered::accept(out), "valid JSON came out invalid");
    fuzz::require(Ordered::parse(out) == Ordered::parse(body), "valid JSON came out as another value");
  }
  if (!refused) {
    fuzz::require(withoutLayout(out) == terminalEscaped(withoutLayout(content)),
                  "re-indenting changed more than the layout");
    fuzz::require(printed(out) == out, "re-indenting the output changed it");
  }
  return 0;
}
