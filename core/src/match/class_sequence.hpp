// A row of byte classes that every match of a regular expression contains, searched for
// many bytes at a time: for expressions without a literal piece worth searching for
// (`[0-9]{4,}ms`, `\d{3}\.\d+`), which the regex engine would otherwise run over every byte.
// When the row is the whole expression as far as finding lines goes, it answers alone.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel/core/base/types.hpp"

namespace re2 {
class RE2;
}

namespace quorvel::detail {

class ClassSequence {
 public:
  using ByteSet = std::bitset<256>;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kMaxLength = 64;  // one machine word of positions

  // `row`: 1 to kMaxLength non-empty sets. `exact`: a line contains the row exactly when
  // it matches the expression the row was taken from.
  ClassSequence(std::vector<ByteSet> row, bool exact);

  // Offset of the first place at or after `from` where the whole row lies in `haystack`
  // (one byte of each set in turn); npos when there is none.
  std::size_t find(Bytes haystack, std::size_t from) const;

  // The same, one byte at a time: the reference the vector search is tested against.
  std::size_t find_slowly(Bytes haystack, std::size_t from) const;

  bool exact() const { return exact_; }
  std::size_t length() const { return row_.size(); }
  const std::vector<ByteSet>& row() const { return row_; }

  // How one distinct set of the row is tested 32 bytes at a time.
  struct SetTest {
    enum class Kind : std::uint8_t { byte, range, table } kind = Kind::table;
    std::uint8_t low = 0;   // byte: the byte; range: its first byte
    std::uint8_t span = 0;  // range: last byte - first byte
    // table: bit h of low_half[n] says whether byte 16*h + n is in the set (h < 8), and
    // of high_half[n] whether 16*(h + 8) + n is.
    std::uint8_t low_half[16] = {};
    std::uint8_t high_half[16] = {};
  };

 private:
  std::vector<ByteSet> row_;
  bool exact_ = false;
  std::vector<SetTest> tests_;               // one per distinct set
  std::vector<std::uint8_t> test_of_;        // row position -> its set's test
  std::vector<std::uint64_t> positions_of_;  // byte -> bit j set when it is in row_[j]
};

// The row of `compiled`'s pattern (compiled in Latin-1 mode), or none when the pattern is more than
// a chain of single-byte atoms with counts, or its row would find too little to be worth a pass of
// its own. Each atom's set is the engine's own answer for every byte, so folding and classes mean
// exactly what they mean to it.
std::optional<ClassSequence> class_sequence(const re2::RE2& compiled);

}  // namespace quorvel::detail
