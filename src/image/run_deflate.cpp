#include "image/run_deflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "image/deflate_block.hpp"

namespace vandrel::image {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr unsigned kHashBits = 15;
constexpr int kMinMatch = 4;  // the hash covers four bytes; three-byte matches rarely pay
// Search effort, in the spirit of zlib's level 5: a shorter chain once a fair match is in
// hand, no lazy look past a long one, and a match this long ends the search.
constexpr int kMaxChain = 32;
constexpr int kGoodMatch = 8;
constexpr int kLazyMatch = 16;
constexpr int kNiceMatch = 64;
// A run of one repeated byte at least this long is coded as distance-1 matches at once.
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kBlockTokens = 16384;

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
