// Decoding the instance's JSON answers into records, and encoding the client's own JSON.
//
// A record declares its members once, as a RecordShape of (JSON key, data member) pairs; `decode` does
// the rest: unknown members are ignored, member names match without regard to case (an exact
// match first), absent and null leave a member as it was, and a value of the wrong type is an
// error (a fraction where a whole number belongs, a text where a list belongs).
//
// Two roads lead there. The quick one reads the text with a JsonCursor straight into the records;
// the tree road parses the whole text first and then reads the tree. Every answer takes the quick
// road; where the cursor gives up (bad syntax, a value of the wrong type, a member given twice), the
// tree road reads the same text again from the start, so results and messages are the tree's.
// Both roads refuse nesting deeper than maxJSONDepth, and text whose records or tree would take memory
// out of proportion to its size; every JSON text the program reads is parsed here, so that the same
// bytes get the same judgement whichever command reads them.
// Listings read one reused record at a time and only the members their table shows (`decodeEach`
// with a `MemberSelection`), checking the others as decoding them whole would.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_cursor.h"
#include "record_shape.h"
#include "text.h"
#include "timestamp.h"

namespace quarnel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// A body that is not JSON, or JSON of another shape than the record; callers wrap its message.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A text beyond the bounds of decoding: nested deeper than maxJSONDepth, or taking more memory to
/// read than its budget allows.
class BeyondBounds : public DecodeError {
 public:
  using DecodeError::DecodeError;
};

// What one JSON text may cost once read: as a tree and as records, each at most this many times the
// text's size plus a fixed allowance for small texts. Past it the text is refused, so that an answer
// of many tiny values ([{},{},…]) cannot take memory out of all proportion to its size.
inline constexpr size_t treeBudgetFactor = 16;
inline constexpr size_t recordBudgetFactor = 6;
inline constexpr size_t budgetAllowance = size_t{1} << 20;

/// What decodeEach charges each record it hands on: the record itself is one object, reused, so a record
/// costs what its caller keeps of it, a table row (the places of its cells and their short fixed texts).
inline constexpr size_t handedOnRecordCost = 128;

/// The memory that the records decoded from one text may take in their lists, charged as the lists
/// grow; one is in scope for each decoding call, and a list decoded outside any takes no charge.
class RecordBudget {
 public:
  explicit RecordBudget(size_t textSize);
  ~RecordBudget();
  RecordBudget(const RecordBudget&) = delete;
  RecordBudget& operator=(const RecordBudget&) = delete;

  /// Charges `count` list elements of `size` bytes to the budget in scope; throws BeyondBounds past it.
  static void charge(size_t count, size_t size);

 private:
  size_t left_;
  RecordBudget* outer_;
  static thread_local RecordBudget* current_;
};

template <class T>
class RecordShape;

/// A record type: one with a static `shape()` that lists its members.
template <class T>
concept Record = requires {
  { T::shape() } -> std::same_as<const RecordShape<T>&>;
};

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

void scanValue(JsonCursor& in, std::string& out);
void scanValue(JsonCursor& in, bool& out);
void scanValue(JsonCursor& in, int64_t& out);
void scanValue(JsonCursor& in, double& out);
void scanValue(JsonCursor& in, Timestamp& out);
template <class T>
void scanValue(JsonCursor& in, std::optional<T>& out);
template <class T>
void scanValue(JsonCursor& in, std::vector<T>& out);
template <Record T>
void scanValue(JsonCursor& in, T& out);
/// Whether checking a value charges its lists to the RecordBudget in scope, as decoding it would.
enum class Charge : bool { no, yes };

template <class T, Charge charge = Charge::no>
void checkValue(JsonCursor& in);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// The (key, member) table of record type T.
template <class T>
class RecordShape {
 public:
  template <class F>
  RecordShape&& field(std::string key, F T::*member) && {
    if (entries_.size() == maxEntries) throw std::logic_error("a record has at most 64 members");
    for (const Entry& e : entries_) {
      if (e.key == key) throw std::logic_error("a record names the member " + key + " twice");
    }
    static_assert(sizeof member == sizeof(MemberBytes), "data member pointers of one size");
    Entry entry{
        std::move(key), &readMember<F>, &scanMember<F>, &checkValue<F>, &checkValue<F, Charge::yes>, nullptr, {}};
    if constexpr (IsVector<F>::value) entry.count = &countMember<F>;
    std::memcpy(entry.member.data(), &member, sizeof member);
    asciiKeys_ = asciiKeys_ && isASCII(entry.key);
    entries_.push_back(std::move(entry));
    return std::move(*this);
  }

  /// The selection of the members named in `read` and of the lists named in `counted`; throws
  /// std::logic_error for a name the record does not have, or a count of what is not a list.
  MemberSelection select(std::initializer_list<std::string_view> read,
                         std::initializer_list<std::string_view> counted = {}) const {
    MemberSelection selection;
    for (const std::string_view key : read) selection.read |= bitOf(key);
    for (const std::string_view key : counted) {
      if (!entries_[indexOf(key)].count) throw std::logic_error("only a list can be counted: " + std::string(key));
      selection.counted |= bitOf(key);
    }
    return selection;
  }

  /// Reads the members of object `j` into `out`; `where` names `j` in error messages.
  void read(const Json& j, T& out, const std::string& where) const {
    if (!j.is_object()) throw DecodeError(mismatch(j, "an object", where));
    for (const auto& [key, value] : j.items()) {
      if (value.is_null()) continue;
      if (const Entry* e = find(key)) e->read(value, out, where.empty() ? e->key : where + "." + e->key, *e);
    }
  }

  /// Reads the members of the object at the cursor into `out`.
  void scan(JsonCursor& in, T& out) const {
    eachMember(in, [&](const Entry& e) { e.scan(in, out, e); });
  }

  /// Reads the members of the object at the cursor that `selection` names into `out`, and checks the
  /// others as scan would read them, charging their lists as scan would.
  void scanSelected(JsonCursor& in, T& out, const MemberSelection& selection) const {
    eachMember(in, [&](const Entry& e) {
      const uint64_t bit = uint64_t{1} << (&e - entries_.data());
      if (selection.read & bit) {
        e.scan(in, out, e);
      } else if (selection.counted & bit) {
        e.count(in, out, e);
      } else {
        e.checkCharged(in);
      }
    });
  }

  /// Checks the object at the cursor as scan would read it, keeping nothing; with Charge::yes its lists
  /// are charged as scan would charge them.
  template <Charge charge>
  void check(JsonCursor& in) const {
    eachMember(in, [&](const Entry& e) { charge == Charge::yes ? e.checkCharged(in) : e.check(in); });
  }

 private:
  static constexpr size_t maxEntries = 64;

  // A pointer to a data member of T, of whichever type, kept as its bytes; the functions of its entry,
  // made for that type, copy it back. No std::function: every member of every record read comes here.
  using MemberBytes = std::array<unsigned char, sizeof(int T::*)>;

  struct Entry {
    std::string key;
    void (*read)(const Json&, T&, const std::string&, const Entry&);
    void (*scan)(JsonCursor&, T&, const Entry&);
    void (*check)(JsonCursor&);
    void (*checkCharged)(JsonCursor&);
    void (*count)(JsonCursor&, T&, const Entry&);  // lists only
    MemberBytes member;
  };

  template <class F>
  static F T::*memberOf(const Entry& e) {
    F T::*member;
    std::memcpy(&member, e.member.data(), sizeof member);
    return member;
  }
  template <class F>
  static void readMember(const Json& j, T& out, const std::string& where, const Entry& e) {
    readValue(j, out.*memberOf<F>(e), where);
  }
  template <class F>
  static void scanMember(JsonCursor& in, T& out, const Entry& e) {
    scanValue(in, out.*memberOf<F>(e));
  }
  template <class F>
  static void countMember(JsonCursor& in, T& out, const Entry& e);

  const Entry* find(std::string_view key) const;

  size_t indexOf(std::string_view key) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key == key) return i;
    }
    throw std::logic_error("a record has no member " + std::string(key));
  }
  uint64_t bitOf(std::string_view key) const { return uint64_t{1} << indexOf(key); }

  /// Walks the object at the cursor: calls `atValue(entry)` with the cursor at the value of each member
  /// the record knows, unless it is null, and skips the others. Gives up at a member given twice, as
  /// the tree keeps only one of them.
  template <class F>
  void eachMember(JsonCursor& in, F&& atValue) const {
    uint64_t seen = 0;
    size_t expected = 0;
    in.object([&](std::string_view key) {
      const Entry* e = find(key, expected);
      if (!e) return in.skip();
      const uint64_t bit = uint64_t{1} << (e - entries_.data());
      if (seen & bit) throw JsonCursor::GiveUp{};
      seen |= bit;
      if (!in.null()) atValue(*e);
    });
  }

  /// find, trying first the member after the one found last (`expected`), as answers list members in
  /// their record's order; moves `expected` past the member found.
  const Entry* find(std::string_view key, size_t& expected) const {
    const Entry* e = expected < entries_.size() && entries_[expected].key == key ? &entries_[expected] : find(key);
    if (e) expected = static_cast<size_t>(e - entries_.data()) + 1;
    return e;
  }
  static std::string mismatch(const Json& j, const char* expected, const std::string& where);

  std::vector<Entry> entries_;
  bool asciiKeys_ = true;
};

/// The message for a JSON value of the wrong type.
std::string typeMismatch(const Json& j, const char* expected, const std::string& where);

template <class T>
const typename RecordShape<T>::Entry* RecordShape<T>::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.key == key) return &e;
  }
  // Two ASCII names fold to each other only where they are as long: the names a record declares are
  // ASCII, so a member it does not declare is passed over at each one's length.
  const bool lengthDecides = asciiKeys_ && isASCII(key);
  for (const Entry& e : entries_) {
    if ((!lengthDecides || e.key.size() == key.size()) && equalFold(e.key, key)) return &e;
  }
  return nullptr;
}

template <class T>
std::string RecordShape<T>::mismatch(const Json& j, const char* expected, const std::string& where) {
  return typeMismatch(j, expected, where);
}

template <class T>
void readValue(const Json& j, std::vector<T>& out, const std::string& where) {
  if (!j.is_array()) throw DecodeError(typeMismatch(j, "a list", where));
  out.clear();
  RecordBudget::charge(j.size(), sizeof(T));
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
  T::shape().read(j, out, where);
}

template <class T>
void scanValue(JsonCursor& in, std::vector<T>& out) {
  out.clear();
  in.array([&] {
    RecordBudget::charge(1, sizeof(T));
    T& value = out.emplace_back();
    if (!in.null()) scanValue(in, value);
  });
}

template <class T>
void scanValue(JsonCursor& in, std::optional<T>& out) {
  T value{};
  scanValue(in, value);
  out = std::move(value);
}

template <Record T>
void scanValue(JsonCursor& in, T& out) {
  T::shape().scan(in, out);
}

/// Checks the value at the cursor as scanValue would read it into a T, keeping no text on the way; with
/// Charge::yes, charging the elements of its lists to the RecordBudget as scanValue would.
template <class T, Charge charge>
void checkValue(JsonCursor& in) {
  if constexpr (std::is_same_v<T, std::string>) {
    in.skipString();
  } else if constexpr (Record<T>) {
    T::shape().template check<charge>(in);
  } else if constexpr (IsVector<T>::value) {
    in.array([&] {
      if constexpr (charge == Charge::yes) RecordBudget::charge(1, sizeof(typename T::value_type));
      if (!in.null()) checkValue<typename T::value_type, charge>(in);
    });
  } else if constexpr (IsOptional<T>::value) {
    checkValue<typename T::value_type, charge>(in);
  } else {
    T value{};
    scanValue(in, value);
  }
}

// A list read for its length alone: as many blank elements as it holds, each checked and charged as
// scanValue would read it.
template <class T>
template <class F>
void RecordShape<T>::countMember(JsonCursor& in, T& out, const Entry& e) {
  using Element = typename F::value_type;
  F& list = out.*memberOf<F>(e);
  list.clear();
  in.array([&] {
    RecordBudget::charge(1, sizeof(Element));
    list.emplace_back();
    if (!in.null()) checkValue<Element, Charge::yes>(in);
  });
}

/// Parses `body` as JSON; throws DecodeError with the parser's message, or where the text is nested
/// deeper than maxJSONDepth or its tree would exceed its budget. A surrogate escape without its partner
/// reads as U+FFFD, as the cursor reads it; a number beyond the range of a double is kept as its text in
/// a binary value, which the record decoders refuse where a number belongs and pass over elsewhere.
Json parseJSON(std::string_view body);

/// Parses `body` as parseJSON does, keeping members in order; sets `inexact` to the first number
/// that would not be written back as the same number (a fraction with more digits than a double
/// holds, a number beyond the range of a double), or leaves it empty.
OrderedJson parseOrderedJSON(std::string_view body, std::string& inexact);

/// Reads the list at the cursor, the answer's outermost value, into `out`: it sizes the list from the
/// length of its first element, so that a long list is not copied (and paged in) again and again as
/// it grows. Room reserved beyond the end is never touched, so an estimate too high costs nothing.
template <class T>
void scanOutermostList(JsonCursor& in, std::vector<T>& out, size_t textSize) {
  out.clear();
  in.array([&] {
    const size_t start = in.offset();
    RecordBudget::charge(1, sizeof(T));
    T& value = out.emplace_back();
    if (!in.null()) scanValue(in, value);
    if (out.size() != 1) return;
    const size_t perElement = std::max<size_t>(in.offset() - start, 16);
    const size_t expected = (textSize - in.offset()) / perElement * 5 / 4 + 16;
    out.reserve(std::min(expected, (2 * textSize + (1 << 20)) / sizeof(T)));
  });
}

/// Decodes `body` into `out` by the quick road; false, with `out` untouched, where the cursor gives up.
template <class T>
bool scanInto(std::string_view body, T& out) {
  try {
    JsonCursor in(body);
    T scanned = out;
    if constexpr (IsVector<T>::value) {
      scanOutermostList(in, scanned, body.size());
    } else {
      scanValue(in, scanned);
    }
    in.finish();
    out = std::move(scanned);
    return true;
  } catch (const JsonCursor::GiveUp&) {
    return false;
  }
}

/// Decodes `body` into `out`, whose members absent from the text keep their values; throws DecodeError.
template <class T>
void decodeInto(std::string_view body, T& out) {
  RecordBudget budget(body.size());
  if (!scanInto(body, out)) readValue(parseJSON(body), out, "");
}

/// Throws DecodeError where decodeInto would, keeping nothing of what it reads. Returns what is then
/// known of the text: Lexed::yes and what the cursor counted when the cursor read it whole.
template <class T>
JsonChecks checkDecodes(std::string_view body) {
  RecordBudget budget(body.size());
  try {
    JsonCursor in(body);
    checkValue<T>(in);
    in.finish();
    return {Lexed::yes, in.outline()};
  } catch (const JsonCursor::GiveUp&) {
  }
  T out{};
  readValue(parseJSON(body), out, "");
  return {};
}

/// Decodes `body`, a list of T, one record at a time, and calls `each(record)` for each in order: the
/// members that `selection` names are read, the others only checked, so that nothing is built that the
/// caller does not use; the record passed is one object, reused. Fails where decodeInto would, with the
/// same message. Where the quick road gives up part way, `restart()` is called, and the records are
/// given again, whole, as the tree road reads them.
template <class T, class Each, class Restart>
void decodeEach(std::string_view body, const MemberSelection& selection, Each&& each, Restart&& restart) {
  RecordBudget budget(body.size());
  try {
    JsonCursor in(body);
    const T blank{};
    T record{};
    in.array([&] {
      RecordBudget::charge(1, handedOnRecordCost);
      record = blank;  // a copy, which keeps the capacity of the record's texts and lists
      if (!in.null()) T::shape().scanSelected(in, record, selection);
      each(std::as_const(record));
    });
    in.finish();
    return;
  } catch (const JsonCursor::GiveUp&) {
  }
  std::vector<T> records;
  readValue(parseJSON(body), records, "");
  restart();
  for (const T& record : records) each(record);
}

/// Decodes `body` into a record or a list of records; throws DecodeError.
template <class T>
T decodeAs(std::string_view body) {
  T out{};
  decodeInto(body, out);
  return out;
}

/// `value` as two-space indented JSON with "<", ">" and "&" escaped, and the characters a terminal must
/// not be given raw (jsonlex::terminalEscape) too, without a final newline.
std::string toIndentedJSON(const OrderedJson& value);

}  // namespace quarnel
