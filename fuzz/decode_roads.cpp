// The two roads of decoding on any text, with a record of every member kind: where the quick road
// (the cursor) decodes, the tree decodes the same record, and the road of records to send back reads the
// text too; where the tree fails, the quick road gives up. Both read a surrogate escape without its
// partner as U+FFFD, so every text they decode is well-formed UTF-8, and the tree keeps a number beyond
// a double where the record does not name it, as the cursor steps over it. The selective road, which
// reads only some members of each record of a list and checks the others, fails where decoding the list
// whole fails.
#include <cmath>

#include "../tests/support/sample_record.h"
#include "json.h"
#include "support.h"

using namespace quarnel;

namespace {

using testing::Sample;

// Whether two doubles are the same value, telling 0 from -0.
bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

bool sameNumbers(const Sample& a, const Sample& b) {
  if (!same(a.Number, b.Number) || a.Grid.size() != b.Grid.size()) return false;
  for (size_t i = 0; i < a.Grid.size(); ++i) {
    if (a.Grid[i].size() != b.Grid[i].size()) return false;
    for (size_t j = 0; j < a.Grid[i].size(); ++j) {
      if (!same(a.Grid[i][j], b.Grid[i][j])) return false;
    }
  }
  return true;
}

bool sameNumbers(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameNumbers(a[i], b[i])) return false;
  }
  return true;
}

bool wellFormedTexts(const Sample& sample) {
  if (!fuzz::validUTF8(sample.Text) || !fuzz::validUTF8(sample.Nested.Name)) return false;
  for (const std::string& tag : sample.Tags) {
    if (!fuzz::validUTF8(tag)) return false;
  }
  for (const testing::Inner& item : sample.Items) {
    if (!fuzz::validUTF8(item.Name)) return false;
  }
  return !sample.Maybe || fuzz::validUTF8(sample.Maybe->Name);
}

bool wellFormedTexts(const std::vector<Sample>& samples) {
  for (const Sample& sample : samples) {
    if (!wellFormedTexts(sample)) return false;
  }
  return true;
}

// Whether the road that reads a record to send it back takes `body`; a number it could not send back
// unchanged is a refusal to write, not to read, and counts as taken.
bool recordRoadReads(std::string_view body) {
  try {
    std::string inexact;
    parseOrderedJSON(body, inexact);
  } catch (const DecodeError&) {
    return false;
  }
  return true;
}

// Decodes `body` into a T by both roads and compares what they give.
template <class T>
void compareRoads(std::string_view body) {
  T quick;
  const bool scanned = scanInto(body, quick);
  T tree;
  bool treeRead = true;
  try {
    readValue(parseJSON(body), tree, "");
  } catch (const DecodeError&) {
    treeRead = false;
  }
  fuzz::require(!scanned || treeRead, "the quick road read what the tree refuses");
  if (treeRead) fuzz::require(wellFormedTexts(tree), "the tree decoded a text that is not well-formed UTF-8");
  if (scanned) {
    fuzz::require(wellFormedTexts(quick), "the quick road decoded a text that is not well-formed UTF-8");
    fuzz::require(quick == tree, "the roads decoded different records");
    fuzz::require(sameNumbers(quick, tree), "the roads decoded different numbers");
    fuzz::require(recordRoadReads(body), "the road of records to send back refused what the quick road read");
  }
}

// The road that reads only some members of each record of a list (decodeEach) against decoding the
// list whole: it fails exactly where that fails, with the same message, and reads its members alike.
void compareSelective(std::string_view body) {
  std::vector<Sample> whole;
  std::string wholeFailure;
  try {
    decodeInto(body, whole);
  } catch (const DecodeError& e) {
    wholeFailure = e.what();
  }
  std::vector<Sample> selected;
  std::string selectedFailure;
  try {
    decodeEach<Sample>(
        body, testing::sampleSelection(), [&](const Sample& sample) { selected.push_back(sample); },
        [&] { selected.clear(); });
  } catch (const DecodeError& e) {
    selectedFailure = e.what();
  }
  fuzz::require(selectedFailure == wholeFailure, "the selective road and decoding whole fail differently");
  if (!wholeFailure.empty()) return;
  fuzz::require(selected.size() == whole.size(), "the selective road read another number of records");
  for (size_t i = 0; i < whole.size(); ++i) {
    fuzz::require(selected[i] == testing::selectedOf(whole[i]), "the selective road read other members");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::textOf(data, size);
  compareRoads<Sample>(body);
  compareRoads<std::vector<Sample>>(body);
  compareSelective(body);
  return 0;
}
