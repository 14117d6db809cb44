// The steps in which readers of text pass over many bytes at once: eight bytes as one word, and sixteen
// as one SSE2 block. The lexer, the layout and the text functions step through text only with these, so
// that each step, and the mask that tells ASCII from what is beyond it, is written once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnel::scan {

/// The high bit of each byte of a word: a word of ASCII has none of them set.
inline constexpr uint64_t highBits = 0x8080808080808080;

/// The eight bytes from `p` as one word, in memory order.
inline uint64_t wordAt(const char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

/// Whether the eight bytes of `word` are all ASCII.
inline bool asciiWord(uint64_t word) { return (word & highBits) == 0; }

/// The place in `word`, in memory order, of its first byte beyond ASCII; the word must hold one.
inline size_t firstBeyondASCII(uint64_t word) {
  const uint64_t high = word & highBits;
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
  return static_cast<size_t>(bit / 8);
}

/// Whether the eight bytes of `word` are all printable ASCII (0x20 to 0x7E).
inline bool printableWord(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101;
  const uint64_t control = (word - ones * 0x20) & ~word & highBits;
  const uint64_t notDel = word ^ (ones * 0x7F);
  const uint64_t del = (notDel - ones) & ~notDel & highBits;
  return ((word & highBits) | control | del) == 0;
}

#if defined(__SSE2__)

/// Sixteen bytes of text compared at once. A comparison gives a block whose bytes are 0xFF where it
/// holds and 0 where it does not; `mask` gives the high bit of each byte, the first byte lowest.
class Block {
 public:
  [[gnu::always_inline]] static Block at(const char* p) {
    return Block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }

  /// The bytes equal to `c`.
  [[gnu::always_inline]] Block equal(unsigned char c) const {
    return Block(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(static_cast<char>(c))));
  }

  /// The bytes from `low` to `high`.
  [[gnu::always_inline]] Block within(unsigned char low, unsigned char high) const {
    const __m128i offset = _mm_sub_epi8(bytes_, _mm_set1_epi8(static_cast<char>(low)));
    const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
    return Block(_mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset));
  }

  [[gnu::always_inline]] Block operator|(Block other) const { return Block(_mm_or_si128(bytes_, other.bytes_)); }
  [[gnu::always_inline]] Block operator&(Block other) const { return Block(_mm_and_si128(bytes_, other.bytes_)); }

  [[gnu::always_inline]] unsigned mask() const { return static_cast<unsigned>(_mm_movemask_epi8(bytes_)); }

 private:
  explicit Block(__m128i bytes) : bytes_(bytes) {}
  __m128i bytes_;
};

#endif

/// What, besides its closing quote, ends the one step of a short string: for the lexer, a byte that a
/// JSON string does not hold as it is (a backslash, which begins an escape, or a control character);
/// for the layout of a text the lexer has checked, a backslash or a byte that may begin a character
/// the layout writes as a \u escape (DEL, or any byte beyond ASCII).
enum class StringStops { escapeOrControl, escapeOrBeyondASCII };

/// The length of the string whose inside begins at `p` where it closes within the sixteen bytes from
/// `p` with none of `stops` before its closing quote, as most member names and short values do: such
/// a string is taken in one step. -1 for any other. Inline: every member name of every answer passes
/// here.
template <StringStops stops>
[[gnu::always_inline]] inline ptrdiff_t shortString(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p < 16) return -1;
  const Block bytes = Block::at(p);
  const unsigned quotes = bytes.equal('"').mask();
  unsigned others = 0;
  if constexpr (stops == StringStops::escapeOrControl) {
    others = (bytes.within(0x00, 0x1F) | bytes.equal('\\')).mask();
  } else {
    others = (bytes.equal('\\') | bytes.equal(0x7F) | bytes).mask();  // a byte beyond ASCII sets its own high bit
  }
  if (quotes == 0) return -1;
  const int length = __builtin_ctz(quotes);
  return (others & ((1u << length) - 1)) == 0 ? length : -1;
#else
  static_cast<void>(p), static_cast<void>(end);
  return -1;
#endif
}

}  // namespace quarnel::scan
