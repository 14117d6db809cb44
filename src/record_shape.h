// The template that lists a record's members, declared only: a header that declares records needs no
// more than this, and leaves the JSON library to the units that decode them (json.h).
#pragma once

namespace quarnel {

template <class T>
class RecordShape;

}  // namespace quarnel
