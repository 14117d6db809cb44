// A record with a member of every kind a RecordShape reads, for the decoding tests and the fuzz target
// that runs the two decoding roads against each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace quarnel::testing {

struct Inner {
  std::string Name;
  int64_t Count = 0;
  bool operator==(const Inner&) const = default;
  static const RecordShape<Inner>& shape() {
    static const auto s = RecordShape<Inner>().field("name", &Inner::Name).field("count", &Inner::Count);
    return s;
  }
};

struct Sample {
  std::string Text;
  bool Flag = false;
  int64_t Whole = 0;
  double Number = 0;
  std::optional<Timestamp> When;
  std::vector<std::string> Tags;
  Inner Nested;
  std::vector<Inner> Items;
  std::optional<Inner> Maybe;
  std::vector<std::vector<double>> Grid;
  bool operator==(const Sample&) const = default;
  static const RecordShape<Sample>& shape() {
    static const auto s = RecordShape<Sample>()
                              .field("text", &Sample::Text)
                              .field("flag", &Sample::Flag)
                              .field("whole", &Sample::Whole)
                              .field("number", &Sample::Number)
                              .field("when", &Sample::When)
                              .field("tags", &Sample::Tags)
                              .field("nested", &Sample::Nested)
                              .field("items", &Sample::Items)
                              .field("maybe", &Sample::Maybe)
                              .field("grid", &Sample::Grid);
    return s;
  }
};

/// The members a selective reading of samples (decodeEach) reads: their text and whole number, and
/// their items counted.
inline const MemberSelection& sampleSelection() {
  static const MemberSelection selection = Sample::shape().select({"text", "whole"}, {"items"});
  return selection;
}

/// `whole` as a reading by sampleSelection gives it: the members it does not read left blank, the items
/// as many blank ones.
inline Sample selectedOf(const Sample& whole) {
  Sample sample;
  sample.Text = whole.Text;
  sample.Whole = whole.Whole;
  sample.Items.resize(whole.Items.size());
  return sample;
}

}  // namespace quarnel::testing
