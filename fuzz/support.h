// What the fuzz targets share: turning the fuzzer's bytes into the inputs of the program's readers,
// and the checks that hold for every output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "allocator.h"
#include "text.h"
#include "timestamp.h"

namespace quarnel::fuzz {

/// The targets allocate as the program does: the same allocator settings, made before the first input.
inline const bool allocatorTuned = (tuneAllocator(), true);

/// The fuzzer's bytes as a text.
inline std::string_view textOf(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

/// The fuzzer's bytes as command-line arguments, one per line.
inline std::vector<std::string> argumentsOf(std::string_view text) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

/// The clock every target reads: 2026-06-01T12:00:00Z, as the tests hold it.
inline Timestamp fixedNow() { return fromCivil(2026, 6, 1, 12, 0, 0); }

/// Whether `text` is well-formed UTF-8.
inline bool validUTF8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (decodeUTF8(text, pos) < 0) return false;
  }
  return true;
}

/// Whether `text` holds nothing that drives a terminal: well-formed UTF-8 without C0 controls but the
/// line feed and the tab, without DEL and C1 controls; with `inLines`, without the bidirectional
/// controls and line separators (U+2028 to U+202E, U+2066 to U+2069) either.
inline bool terminalSafe(std::string_view text, bool inLines) {
  for (size_t pos = 0; pos < text.size();) {
    const long cp = decodeUTF8(text, pos);
    if (cp < 0 || (cp < 0x20 && cp != '\n' && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;
    const bool mark = cp == 0x061C || cp == 0x200E || cp == 0x200F;
    if (inLines && (mark || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))) return false;
  }
  return true;
}

/// Stops the run with a finding when `holds` is false; libFuzzer keeps the input that did it.
inline void require(bool holds, std::string_view what) {
  if (holds) return;
  std::cerr << "property broken: " << what << '\n';
  std::abort();
}

}  // namespace quarnel::fuzz
