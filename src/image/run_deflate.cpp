#include "image/run_deflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vandrel::image {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr unsigned kHashBits = 15;
constexpr int kMinMatch = 4;  // the hash covers four bytes; three-byte matches rarely pay
constexpr int kMaxMatch = 258;
// Search effort, in the spirit of zlib's level 5: a shorter chain once a fair match is in
// hand, no lazy look past a long one, and a match this long ends the search.
constexpr int kMaxChain = 32;
constexpr int kGoodMatch = 8;
constexpr int kLazyMatch = 16;
constexpr int kNiceMatch = 64;
// A run of one repeated byte at least this long is coded as distance-1 matches at once.
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kBlockTokens = 16384;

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
      if (d <= 256) t.dist_code[d - 1] = static_cast<std::uint8_t>(code);
      else if (((d - 1) & 127) == 0) t.dist_code[256 + ((d - 1) >> 7)] = static_cast<std::uint8_t>(code);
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

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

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

}  // namespace

void huffman_lengths(const std::uint32_t* freq, int n, unsigned limit, std::uint8_t* lengths) {
  struct Node {
    std::uint64_t weight;
    int parent;
  };
  std::vector<int> leaves;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s]) leaves.push_back(s);
  }
  std::sort(leaves.begin(), leaves.end(), [&](int a, int b) { return freq[a] < freq[b]; });
  const int m = static_cast<int>(leaves.size());
  // Two queues: the sorted leaves, and the internal nodes, which come out in weight order.
  std::vector<Node> nodes(static_cast<std::size_t>(2 * m - 1));
  for (int i = 0; i < m; ++i) nodes[i] = {freq[leaves[i]], -1};
  int next_leaf = 0, next_inner = m, made = m;
  const auto take = [&]() {
    if (next_leaf < m && (next_inner >= made || nodes[next_leaf].weight <= nodes[next_inner].weight))
      return next_leaf++;
    return next_inner++;
  };
  while (made < 2 * m - 1) {
    const int a = take(), b = take();
    nodes[made] = {nodes[a].weight + nodes[b].weight, -1};
    nodes[a].parent = nodes[b].parent = made;
    ++made;
  }
  std::vector<unsigned> depth(nodes.size(), 0);
  for (int i = made - 2; i >= 0; --i) depth[i] = depth[nodes[i].parent] + 1;

  // Clamp to the limit, then make the Kraft sum exactly 2^limit: lengthen the longest codes
  // below the limit while it is over, shorten the longest ones while it is under.
  std::uint64_t kraft = 0;
  for (int i = 0; i < m; ++i) {
    const unsigned len = std::min(depth[i], limit);
    lengths[leaves[i]] = static_cast<std::uint8_t>(len);
    kraft += std::uint64_t{1} << (limit - len);
  }
  const std::uint64_t full = std::uint64_t{1} << limit;
  // Leaves are sorted by frequency, so the first ones hold the longest codes.
  while (kraft > full) {
    int pick = -1;
    for (int i = 0; i < m; ++i) {
      const unsigned len = lengths[leaves[i]];
      if (len < limit && (pick < 0 || len > lengths[leaves[pick]])) pick = i;
    }
    const unsigned len = lengths[leaves[pick]];
    kraft -= std::uint64_t{1} << (limit - len - 1);
    lengths[leaves[pick]] = static_cast<std::uint8_t>(len + 1);
  }
  while (kraft < full) {
    int pick = -1;
    for (int i = 0; i < m; ++i) {
      const unsigned len = lengths[leaves[i]];
      if (len > 1 && (std::uint64_t{1} << (limit - len)) <= full - kraft &&
          (pick < 0 || len > lengths[leaves[pick]]))
        pick = i;
    }
    if (pick < 0) break;
    const unsigned len = lengths[leaves[pick]];
    kraft += std::uint64_t{1} << (limit - len);
    lengths[leaves[pick]] = static_cast<std::uint8_t>(len - 1);
  }
}

namespace {

// Canonical codes for the lengths, bit-reversed as deflate writes them.
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  std::array<std::uint16_t, 16> count{}, next{};
  for (int s = 0; s < n; ++s) count[lengths[s]]++;
  count[0] = 0;
  std::uint16_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = static_cast<std::uint16_t>((code + count[len - 1]) << 1);
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    const unsigned len = lengths[s];
    if (!len) continue;
    unsigned c = next[len]++, reversed = 0;
    for (unsigned k = 0; k < len; ++k, c >>= 1) reversed = (reversed << 1) | (c & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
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

// Lazy matching over hash chains, with runs of one byte taken whole.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> data, BitWriter& w)
      : d_(data.data()), size_(data.size()), w_(w), head_(std::size_t{1} << kHashBits, -1), prev_(kWindow, -1) {
    tokens_.reserve(kBlockTokens);
  }

  void prime(std::size_t from, std::size_t to) {
    for (std::size_t q = from; q < to; ++q) insert(q);
  }

  void run(std::size_t p, bool final) {
    int prev_len = 0;
    unsigned prev_dist = 0;
    bool pending = false;  // byte p - 1 is not coded yet: a literal, or where prev_len starts
    while (p < size_) {
      if (!pending && p > 0) {
        const std::size_t r = run_length(p);
        if (r >= kMinRun) {
          code_run(p, r);
          p += r;
          continue;
        }
      }
      int len = 0;
      unsigned dist = 0;
      if (p + kMinMatch <= size_) {
        // Past a long enough pending match there is no lazy look for a longer one.
        if (!(pending && prev_len >= kLazyMatch))
          find_match(p, pending ? std::max(prev_len, kMinMatch - 1) : kMinMatch - 1, len, dist);
        insert(p);
      }
      if (pending && prev_len >= kMinMatch && len <= prev_len) {
        match(prev_len, prev_dist);
        const std::size_t end = p - 1 + static_cast<std::size_t>(prev_len);
        for (std::size_t q = p + 1; q < end; ++q) insert(q);
        p = end;
        pending = false;
      } else {
        if (pending) literal(d_[p - 1]);
        pending = true;
        prev_len = len;
        prev_dist = dist;
        ++p;
      }
    }
    if (pending) literal(d_[p - 1]);
    write_block(w_, tokens_, final);
    tokens_.clear();
  }

 private:
  std::uint32_t hash(std::size_t p) const { return (load32(d_ + p) * 0x9E3779B1u) >> (32 - kHashBits); }

  void insert(std::size_t p) {
    if (p + kMinMatch > size_) return;
    const std::uint32_t h = hash(p);
    prev_[p & (kWindow - 1)] = head_[h];
    head_[h] = static_cast<std::int32_t>(p);
  }

  // Bytes from p on equal to the byte before p.
  std::size_t run_length(std::size_t p) const {
    const std::uint8_t c = d_[p - 1];
    const std::uint64_t pattern = 0x0101010101010101ull * c;
    std::size_t n = 0;
    while (p + n + 8 <= size_) {
      const std::uint64_t x = load64(d_ + p + n) ^ pattern;
      if (x) return n + static_cast<std::size_t>(__builtin_ctzll(x) / 8);
      n += 8;
    }
    while (p + n < size_ && d_[p + n] == c) ++n;
    return n;
  }

  std::size_t match_length(std::size_t a, std::size_t b, std::size_t limit) const {
    std::size_t n = 0;
    while (n + 8 <= limit) {
      const std::uint64_t x = load64(d_ + a + n) ^ load64(d_ + b + n);
      if (x) return n + static_cast<std::size_t>(__builtin_ctzll(x) / 8);
      n += 8;
    }
    while (n < limit && d_[a + n] == d_[b + n]) ++n;
    return n;
  }

  // The longest match at p longer than `best`, within the window.
  void find_match(std::size_t p, int best, int& len, unsigned& dist) const {
    const std::size_t limit = std::min<std::size_t>(kMaxMatch, size_ - p);
    if (static_cast<std::size_t>(best) >= limit) return;
    int chain = best >= kGoodMatch ? kMaxChain / 4 : kMaxChain;
    const std::uint32_t first = load32(d_ + p);
    std::int32_t cur = head_[hash(p)];
    while (cur >= 0 && p - static_cast<std::size_t>(cur) <= kWindow && chain-- > 0) {
      const auto c = static_cast<std::size_t>(cur);
      if (d_[c + best] == d_[p + best] && load32(d_ + c) == first) {
        const auto n = static_cast<int>(match_length(c, p, limit));
        if (n > best) {
          best = n;
          len = n;
          dist = static_cast<unsigned>(p - c);
          if (n >= kNiceMatch || static_cast<std::size_t>(n) >= limit) break;
        }
      }
      const std::int32_t next = prev_[c & (kWindow - 1)];
      if (next >= cur) break;  // overwritten by a newer position: the chain ends here
      cur = next;
    }
  }

  // r bytes from p repeat the byte before them: distance-1 matches, then the last few
  // positions hashed so that later data can still match the run's end.
  void code_run(std::size_t p, std::size_t r) {
    std::size_t left = r;
    while (left >= kMaxMatch + 3 || left == kMaxMatch) {
      match(kMaxMatch, 1);
      left -= kMaxMatch;
    }
    if (left > kMaxMatch) {  // keep the tail at three bytes or more
      match(static_cast<int>(left - 3), 1);
      left = 3;
    }
    if (left >= 3) match(static_cast<int>(left), 1);
    else
      for (std::size_t k = 0; k < left; ++k) literal(d_[p + r - left + k]);
    const std::size_t end = p + r;
    for (std::size_t q = end >= p + kMinMatch ? end - kMinMatch : p; q < end; ++q) insert(q);
  }

  void literal(std::uint8_t b) { push({b, 0}); }
  void match(int len, unsigned dist) { push({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)}); }
  void push(Token k) {
    tokens_.push_back(k);
    if (tokens_.size() == kBlockTokens) {
      write_block(w_, tokens_, false);
      tokens_.clear();
    }
  }

  const std::uint8_t* d_;
  std::size_t size_;
  BitWriter& w_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
  std::vector<Token> tokens_;
};

}  // namespace

Status deflate_with_history(std::span<const std::uint8_t> data, std::size_t history, bool final, ByteBuffer& out) {
  if (history > data.size()) return fail("history is longer than the data");
  if (data.size() > std::size_t{0x7fffffff}) return fail("too much data for one stream");
  BitWriter w(out);
  Parser parser(data, w);
  parser.prime(history > kWindow ? history - kWindow : 0, history);
  parser.run(history, final);
  if (!final) {
    // A sync flush: an empty stored block brings the stream to a byte boundary.
    w.put(0, 3);
    w.align();
    for (std::uint8_t b : {0x00, 0x00, 0xff, 0xff}) w.put(b, 8);
  }
  w.align();
  return {};
}

}  // namespace vandrel::image
