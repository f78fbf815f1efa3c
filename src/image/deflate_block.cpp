#include "image/deflate_block.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "image/huffman.hpp"

namespace vandrel::image {
namespace {

constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kCodeLengthCodes = 19;
constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length and distance codes with their extra bits, looked up per match.
struct Tables {
  std::array<std::uint16_t, kMaxMatch + 1> length_code{};
  std::array<std::uint8_t, kMaxMatch + 1> length_extra_bits{};
  std::array<std::uint16_t, kMaxMatch + 1> length_extra{};
  std::array<std::uint8_t, 512> dist_code{};  // [d - 1] below 256, then [256 + ((d - 1) >> 7)]
  std::array<std::uint16_t, kDistCodes> dist_base{};
  std::array<std::uint8_t, kDistCodes> dist_extra_bits{};
};

Tables make_tables() {
  Tables t;
  static constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  for (int code = 0; code < 29; ++code) {
    const int span = code == 28 ? 1 : 1 << kLengthExtra[code];
    for (int k = 0; k < span && kLengthBase[code] + k <= kMaxMatch; ++k) {
      const int len = kLengthBase[code] + k;
      t.length_code[len] = static_cast<std::uint16_t>(257 + code);
      t.length_extra_bits[len] = kLengthExtra[code];
      t.length_extra[len] = static_cast<std::uint16_t>(k);
    }
  }
  unsigned base = 1;
  for (int code = 0; code < kDistCodes; ++code) {
    const unsigned extra = code < 4 ? 0 : static_cast<unsigned>(code / 2 - 1);
    t.dist_base[code] = static_cast<std::uint16_t>(base);
    t.dist_extra_bits[code] = static_cast<std::uint8_t>(extra);
    for (unsigned d = base; d < base + (1u << extra); ++d) {
      if (d <= 256)
        t.dist_code[d - 1] = static_cast<std::uint8_t>(code);
      else if (((d - 1) & 127) == 0)
        t.dist_code[256 + ((d - 1) >> 7)] = static_cast<std::uint8_t>(code);
    }
    base += 1u << extra;
  }
  return t;
}

const Tables& tables() {
  static const Tables t = make_tables();
  return t;
}

inline int dist_code(const Tables& t, unsigned d) {
  return d <= 256 ? t.dist_code[d - 1] : t.dist_code[256 + ((d - 1) >> 7)];
}

// Every code of the block needs two symbols at least; unused ones cost nothing.
void ensure_two(std::uint32_t* freq, int n) {
  int used = 0;
  for (int s = 0; s < n; ++s) used += freq[s] != 0;
  for (int s = 0; s < n && used < 2; ++s)
    if (!freq[s]) freq[s] = 1, ++used;
}

struct CodeLengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The literal/length and distance code lengths, run-length coded with symbols 16, 17, 18.
std::vector<CodeLengthSymbol> run_length_code(const std::uint8_t* lengths, int n) {
  std::vector<CodeLengthSymbol> out;
  for (int i = 0; i < n;) {
    const std::uint8_t len = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        out.push_back({18, static_cast<std::uint8_t>(r - 11)});
        run -= r;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({len, 0});
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        out.push_back({16, static_cast<std::uint8_t>(r - 3)});
        run -= r;
      }
    }
    for (; run > 0; --run) out.push_back({len, 0});
  }
  return out;
}

}  // namespace

void write_block(BitWriter& w, std::span<const Token> tokens, bool final) {
  const Tables& t = tables();
  std::array<std::uint32_t, kLitLenCodes> ll_freq{};
  std::array<std::uint32_t, kDistCodes> d_freq{};
  for (const Token& k : tokens) {
    if (k.dist == 0) {
      ll_freq[k.value]++;
    } else {
      ll_freq[t.length_code[k.value]]++;
      d_freq[dist_code(t, k.dist)]++;
    }
  }
  ll_freq[256] = 1;
  ensure_two(ll_freq.data(), kLitLenCodes);
  ensure_two(d_freq.data(), kDistCodes);

  std::array<std::uint8_t, kLitLenCodes> ll_len{};
  huffman_lengths(ll_freq.data(), kLitLenCodes, 15, ll_len.data());
  int hlit = kLitLenCodes;
  while (hlit > 257 && ll_len[hlit - 1] == 0) --hlit;
  std::array<std::uint8_t, kDistCodes> d_len{};
  huffman_lengths(d_freq.data(), kDistCodes, 15, d_len.data());
  int hdist = kDistCodes;
  while (hdist > 1 && d_len[hdist - 1] == 0) --hdist;
  // The header codes both sets of lengths as one sequence.
  std::array<std::uint8_t, kLitLenCodes + kDistCodes> lengths{};
  std::copy_n(ll_len.begin(), hlit, lengths.begin());
  std::copy_n(d_len.begin(), hdist, lengths.begin() + hlit);

  const auto cl_symbols = run_length_code(lengths.data(), hlit + hdist);
  std::array<std::uint32_t, kCodeLengthCodes> cl_freq{};
  for (const auto& s : cl_symbols) cl_freq[s.symbol]++;
  ensure_two(cl_freq.data(), kCodeLengthCodes);
  std::array<std::uint8_t, kCodeLengthCodes> cl_len{};
  huffman_lengths(cl_freq.data(), kCodeLengthCodes, 7, cl_len.data());
  std::array<std::uint16_t, kCodeLengthCodes> cl_code{};
  canonical_codes(cl_len.data(), kCodeLengthCodes, cl_code.data());
  int hclen = kCodeLengthCodes;
  while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

  w.put(final ? 1 : 0, 1);
  w.put(2, 2);  // dynamic Huffman codes
  w.put(static_cast<std::uint32_t>(hlit - 257), 5);
  w.put(static_cast<std::uint32_t>(hdist - 1), 5);
  w.put(static_cast<std::uint32_t>(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) w.put(cl_len[kCodeLengthOrder[i]], 3);
  for (const auto& s : cl_symbols) {
    w.put(cl_code[s.symbol], cl_len[s.symbol]);
    if (s.symbol == 16) w.put(s.extra, 2);
    if (s.symbol == 17) w.put(s.extra, 3);
    if (s.symbol == 18) w.put(s.extra, 7);
  }

  std::array<std::uint16_t, kLitLenCodes> ll_code{};
  canonical_codes(ll_len.data(), kLitLenCodes, ll_code.data());
  std::array<std::uint16_t, kDistCodes> d_code{};
  canonical_codes(d_len.data(), kDistCodes, d_code.data());
  for (const Token& k : tokens) {
    if (k.dist == 0) {
      w.put(ll_code[k.value], ll_len[k.value]);
      continue;
    }
    const int lc = t.length_code[k.value];
    w.put(ll_code[lc], ll_len[lc]);
    if (t.length_extra_bits[k.value]) w.put(t.length_extra[k.value], t.length_extra_bits[k.value]);
    const int dc = dist_code(t, k.dist);
    w.put(d_code[dc], d_len[dc]);
    if (t.dist_extra_bits[dc]) w.put(k.dist - t.dist_base[dc], t.dist_extra_bits[dc]);
  }
  w.put(ll_code[256], ll_len[256]);
}

}  // namespace vandrel::image
