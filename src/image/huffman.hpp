#pragma once
// Huffman codes as deflate needs them: lengths limited and complete, codes canonical.
#include <cstdint>

namespace vandrel::image {

// Code lengths of a Huffman code for the frequencies, none longer than `limit` and complete,
// as decoders require. At least two frequencies must be non-zero. (The encoder's own; apart
// so that it can be checked on frequencies real data seldom reaches.)
void huffman_lengths(const std::uint32_t* freq, int n, unsigned limit, std::uint8_t* lengths);

// Canonical codes for the lengths, bit-reversed as deflate writes them.
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes);

}  // namespace vandrel::image
