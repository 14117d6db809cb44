// The template that lists a record's members, declared only: a header that declares records needs no
// more than this, and leaves the JSON library to the units that decode them (json.h).
#pragma once

#include <cstdint>

namespace quarnel {

template <class T>
class RecordShape;

/// The members of a record that a selective reader builds (see decodeEach), as bits in the order of
/// its RecordShape: those to read, read as decoding reads them, and lists to count, which keep as many
/// blank elements as they hold, each checked. The others are checked as decoding would read them, and
/// left as they were.
struct MemberSelection {
  uint64_t read = 0;
  uint64_t counted = 0;
};

}  // namespace quarnel
