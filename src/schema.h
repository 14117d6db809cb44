// The fields of a site record that `site set` may write, how an assignment's text becomes the JSON
// value a field needs, and the dotted-path writer that `site set` and `site add` share.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json.h"
#include "timestamp.h"

namespace quarnel {

/// How an assignment's text becomes a JSON value; the numbers are part of the table's meaning.
enum class FieldKind {
  String = 0,    // any text not blank; sent as typed
  Nullable = 1,  // blank or "null" clears to null; otherwise sent as typed
  Bool = 2,      // on/off words in any letter case
  Int = 3,       // a signed 64-bit decimal whole number
  List = 4,      // a JSON array of strings, or a comma list
  Time = 5,      // blank or "null" clears to null; otherwise a timestamp or duration
  Secret = 6,    // blank or "null" clears to ""; otherwise sent as typed
};

/// One writable field: its dotted path in the site record and its kind.
struct WritableField {
  std::string_view path;
  FieldKind kind;
};

/// Every writable field of a site record, in the table's own order.
std::span<const WritableField> writableFields();

/// The writable field whose path equals `key` ignoring letter case, or null.
const WritableField* writableByLower(std::string_view key);

/// All writable paths in ascending byte order, joined by a line break and four spaces.
std::string writableFieldList();

/// One parsed assignment: the canonical field path and the value to write there.
struct Edit {
  std::string path;
  OrderedJson value;
};

/// Reads one key=value argument; `now` anchors durations. Throws UsageError.
Edit parseAssignment(std::string_view text, Timestamp now);

/// The JSON value of `text` for a field of `kind`; `now` anchors durations. Throws Failure with a
/// message that does not name the field.
OrderedJson coerce(FieldKind kind, std::string_view text, Timestamp now);

/// Stores `value` at the dotted `path` of `object`, creating missing or null groups on the way.
/// Throws Failure when a group on the way holds something other than an object.
void setPath(OrderedJson& object, std::string_view path, OrderedJson value);

}  // namespace quarnel
