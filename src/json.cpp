#include "json.h"

#include <limits>

#include <fmt/format.h>

#include "render.h"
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
    default: return "null";
  }
}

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
  // The tree keeps every number without sign or fraction as unsigned; past the signed range it stays
  // unsigned even though it is a whole number.
  if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw DecodeError(fmt::format("{}{} is out of range for a whole number", where.empty() ? "" : where + ": ",
                                  j.get<uint64_t>()));
  }
  if (!j.is_number_integer()) throw DecodeError(typeMismatch(j, "a whole number", where));
  out = j.get<int64_t>();
}

void readValue(const Json& j, double& out, const std::string& where) {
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

Json parseJSON(std::string_view body) {
  // The parser takes a NUL byte for the end of the text and would read what stands before it as the
  // whole answer; JSON never holds one.
  if (const size_t nul = body.find('\0'); nul != std::string_view::npos) {
    throw DecodeError(fmt::format("parse error at byte {}: a NUL byte, which JSON text never holds", nul + 1));
  }
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    // nlohmann's messages begin with "[json.exception.parse_error.101] parse error at ..."; keep the part after
    // it. A number too large for a double is its out_of_range.406 rather than a parse error.
    std::string_view what = e.what();
    if (const size_t pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
    // Its "last read: '…'" excerpt quotes the raw input, which may hold anything.
    throw DecodeError(lineSafe(what));
  }
}

std::string toIndentedJSON(const OrderedJson& value) {
  const std::string dumped = value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (const char c : dumped) {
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
