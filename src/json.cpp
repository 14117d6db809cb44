#include "json.h"

#include <fmt/format.h>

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

int matchKey(const std::vector<std::string_view>& keys, std::string_view key) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (equalFold(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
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
  if (j.is_number_integer()) {
    out = j.get<int64_t>();
    return;
  }
  if (j.is_number_unsigned()) {
    throw DecodeError(fmt::format("{}{} is out of range for a whole number", where.empty() ? "" : where + ": ",
                                  j.get<uint64_t>()));
  }
  throw DecodeError(typeMismatch(j, "a whole number", where));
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

Json parseJSON(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::parse_error& e) {
    // nlohmann's messages begin with "[json.exception.parse_error.101] parse error at ..."; keep the part after it.
    std::string_view what = e.what();
    if (const size_t pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
    throw DecodeError(std::string(what));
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
