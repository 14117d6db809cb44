// PINs: the record as the admin API returns it and the rule that tells whether one still works.
#pragma once

#include <optional>
#include <string>

#include "record_shape.h"
#include "timestamp.h"

namespace quarnel {

struct Pin {
  std::string Code;
  std::string Label;
  std::optional<Timestamp> CreatedAt;
  std::optional<Timestamp> ExpiresAt;
  std::optional<int64_t> MaxUses;
  int64_t Uses = 0;
  bool Revoked = false;

  static const RecordShape<Pin>& shape();

  /// "revoked", "expired", "spent" or "usable" at `now`, the first that holds in that order.
  std::string state(Timestamp now) const;
};

}  // namespace quarnel
