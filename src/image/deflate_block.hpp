#pragma once
// One dynamic-Huffman deflate block: the tokens a parser found, written with codes made for
// them, and the bit writer under it.
#include <cstdint>
#include <span>

#include "image/rgba_image.hpp"

namespace vandrel::image {

inline constexpr int kMaxMatch = 258;

// A literal when dist is 0, else a match of `value` bytes `dist` back.
struct Token {
  std::uint16_t value;
  std::uint16_t dist;
};

class BitWriter {
 public:
  explicit BitWriter(ByteBuffer& out) : out_(out) {}
  // Codes are at most 16 bits, so 32 bits go out at a time.
  void put(std::uint32_t value, unsigned count) {
    bits_ |= std::uint64_t{value} << count_;
    count_ += count;
    if (count_ >= 32) {
      const std::uint8_t word[4] = {static_cast<std::uint8_t>(bits_), static_cast<std::uint8_t>(bits_ >> 8),
                                    static_cast<std::uint8_t>(bits_ >> 16), static_cast<std::uint8_t>(bits_ >> 24)};
      out_.insert(out_.end(), word, word + 4);
      bits_ >>= 32;
      count_ -= 32;
    }
  }
  // Pads to a byte boundary and writes out every whole byte held.
  void align() {
    count_ = (count_ + 7) & ~7u;
    for (; count_ > 0; count_ -= 8, bits_ >>= 8) out_.push_back(static_cast<std::uint8_t>(bits_));
  }

 private:
  ByteBuffer& out_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// The tokens as one block with its own codes, ending in the end-of-block code.
void write_block(BitWriter& w, std::span<const Token> tokens, bool final);

}  // namespace vandrel::image
