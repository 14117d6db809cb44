// Decoding the instance's JSON answers into records, and encoding the client's own JSON.
//
// A record declares its members once, as a Schema of (JSON key, data member) pairs; `decode` does
// the rest: unknown members are ignored, member names match without regard to case (an exact
// match first), absent and null leave a member as it was, and a value of the wrong type is an
// error (a fraction where a whole number belongs, a text where a list belongs).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "timestamp.h"

namespace quarnel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// A body that is not JSON, or JSON of another shape than the record; callers wrap its message.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
class Schema;

/// A record type: one with a static `schema()` that lists its members.
template <class T>
concept Record = requires { { T::schema() } -> std::same_as<const Schema<T>&>; };

void readValue(const Json& j, std::string& out, const std::string& where);
void readValue(const Json& j, bool& out, const std::string& where);
void readValue(const Json& j, int64_t& out, const std::string& where);
void readValue(const Json& j, double& out, const std::string& where);
void readValue(const Json& j, Timestamp& out, const std::string& where);
template <class T>
void readValue(const Json& j, std::optional<T>& out, const std::string& where);
template <class T>
void readValue(const Json& j, std::vector<T>& out, const std::string& where);
template <Record T>
void readValue(const Json& j, T& out, const std::string& where);

/// The (key, member) table of record type T.
template <class T>
class Schema {
 public:
  template <class F>
  Schema&& field(std::string key, F T::*member) && {
    entries_.push_back({std::move(key), [member](const Json& j, T& out, const std::string& where) {
                          readValue(j, out.*member, where);
                        }});
    return std::move(*this);
  }

  /// Reads the members of object `j` into `out`; `where` names `j` in error messages.
  void read(const Json& j, T& out, const std::string& where) const {
    if (!j.is_object()) throw DecodeError(mismatch(j, "an object", where));
    for (const auto& [key, value] : j.items()) {
      if (value.is_null()) continue;
      if (const Entry* e = find(key)) e->read(value, out, where.empty() ? e->key : where + "." + e->key);
    }
  }

 private:
  struct Entry {
    std::string key;
    std::function<void(const Json&, T&, const std::string&)> read;
  };

  const Entry* find(const std::string& key) const;
  static std::string mismatch(const Json& j, const char* expected, const std::string& where);

  std::vector<Entry> entries_;
};

/// The member of `keys` equal to `key`, else the first equal under case folding; -1 when none.
int matchKey(const std::vector<std::string_view>& keys, std::string_view key);

/// The message for a JSON value of the wrong type.
std::string typeMismatch(const Json& j, const char* expected, const std::string& where);

template <class T>
const typename Schema<T>::Entry* Schema<T>::find(const std::string& key) const {
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const Entry& e : entries_) keys.push_back(e.key);
  const int i = matchKey(keys, key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)];
}

template <class T>
std::string Schema<T>::mismatch(const Json& j, const char* expected, const std::string& where) {
  return typeMismatch(j, expected, where);
}

template <class T>
void readValue(const Json& j, std::vector<T>& out, const std::string& where) {
  if (!j.is_array()) throw DecodeError(typeMismatch(j, "a list", where));
  out.clear();
  out.reserve(j.size());
  for (const Json& element : j) {
    T value{};
    if (!element.is_null()) readValue(element, value, where);
    out.push_back(std::move(value));
  }
}

template <class T>
void readValue(const Json& j, std::optional<T>& out, const std::string& where) {
  T value{};
  readValue(j, value, where);
  out = std::move(value);
}

template <Record T>
void readValue(const Json& j, T& out, const std::string& where) {
  T::schema().read(j, out, where);
}

/// Parses `body` as JSON; throws DecodeError with the parser's message.
Json parseJSON(std::string_view body);

/// Decodes `body` into a record or a list of records; throws DecodeError.
template <class T>
T decodeAs(std::string_view body) {
  T out{};
  readValue(parseJSON(body), out, "");
  return out;
}

/// `value` as two-space indented JSON with "<", ">" and "&" escaped, without a final newline.
std::string toIndentedJSON(const OrderedJson& value);

}  // namespace quarnel
