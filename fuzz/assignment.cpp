// The key=value assignments of `site set` and the coercion of each field kind, on any text; the first
// byte chooses between parseAssignment and coerce with one of the kinds. Each gives its own error or a
// JSON value that the request encoder can write.
#include "errors.h"
#include "json.h"
#include "schema.h"
#include "support.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::textOf(data + 1, size - 1);
  try {
    OrderedJson value;
    if (data[0] % 8 == 7) {
      Edit edit = parseAssignment(text, fuzz::fixedNow());
      fuzz::require(writableByLower(edit.path) != nullptr, "an assignment to a field that is not writable");
      OrderedJson record = OrderedJson::object();
      setPath(record, edit.path, edit.value);
      value = std::move(record);
    } else {
      value = coerce(static_cast<FieldKind>(data[0] % 8), text, fuzz::fixedNow());
    }
    value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const Failure&) {  // UsageError included
  }
  return 0;
}
