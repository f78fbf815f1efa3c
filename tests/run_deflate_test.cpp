#include "image/run_deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image/huffman.hpp"

namespace vandrel::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Inflates a raw deflate stream with zlib, the window primed with `history` as the stream
// expects. Fails the test on any decoder error.
Bytes inflate_raw(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> history, std::size_t expected) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  if (!history.empty()) {
    const std::size_t used = std::min<std::size_t>(history.size(), 32768);
    EXPECT_EQ(inflateSetDictionary(&zs, history.data() + history.size() - used, static_cast<uInt>(used)), Z_OK);
  }
  Bytes out(expected + 64);
  zs.next_in = const_cast<std::uint8_t*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_SYNC_FLUSH);
  EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END) << rc << " " << (zs.msg ? zs.msg : "");
  EXPECT_EQ(zs.avail_in, 0u) << "bytes left after the stream";
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// One non-zero byte, then a run of `n` zeros: the run is coded as distance-1 matches.
Bytes zero_run(std::size_t n) {
  Bytes b(n + 1, 0);
  b[0] = 7;
  return b;
}

// Lines of repeated words, as a terminal shows them.
Bytes text(std::size_t n) {
  static const char* words[] = {"root ", "-rw-r--r-- ", "include ", "4096 ", "Dec ", "stdlib.h\n", "  "};
  std::mt19937 rng(9);
  Bytes b;
  while (b.size() < n) {
    const std::string w = words[rng() % 7];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

// Byte k occurs about fib(k) times, shuffled: a Huffman code over that has codes far longer
// than deflate's 15 bits, so the lengths must be limited.
Bytes fibonacci_bytes() {
  Bytes b;
  std::uint32_t f0 = 1, f1 = 1;
  for (int k = 0; k < 24; ++k) {
    b.insert(b.end(), f0, static_cast<std::uint8_t>(k * 10));
    const std::uint32_t f2 = f0 + f1;
    f0 = f1;
    f1 = f2;
  }
  std::shuffle(b.begin(), b.end(), std::mt19937(4));
  return b;
}

TEST(RunDeflate, StreamsInflateToTheirInput) {
  struct Case {
    std::string name;
    Bytes data;
    bool final;
  } cases[] = {
      {"one byte", {42}, true},
      {"one byte, flushed", {42}, false},
      {"short run", zero_run(16), true},
      {"run of one match", zero_run(258), true},
      {"run one past a match", zero_run(259), true},
      {"run two past a match", zero_run(260), false},
      {"run three past a match", zero_run(261), true},
      {"run of two matches", zero_run(516), true},
      {"long run", zero_run(100000), false},
      {"noise over many blocks", noise(200000, 1), true},
      {"text", text(300000), true},
      {"skewed frequencies", fibonacci_bytes(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    ASSERT_TRUE(deflate_with_history(c.data, 0, c.final, out));
    EXPECT_TRUE(inflate_raw(out, {}, c.data.size()) == c.data);
    if (!c.final) {
      // A sync flush ends the stream on a byte boundary with an empty stored block.
      ASSERT_GE(out.size(), 4u);
      EXPECT_TRUE(std::equal(out.end() - 4, out.end(), Bytes{0x00, 0x00, 0xff, 0xff}.begin()));
    }
  }
  // Runs cost next to nothing, and text shrinks as a general deflater would shrink it.
  ByteBuffer run, words;
  ASSERT_TRUE(deflate_with_history(zero_run(100000), 0, true, run));
  ASSERT_TRUE(deflate_with_history(text(300000), 0, true, words));
  EXPECT_LT(run.size(), 200u);
  EXPECT_LT(words.size(), 300000u / 5);
}

// A stream that continues another: matches reach into the history, and the flushed first
// stream followed by the second inflates as one.
TEST(RunDeflate, ContinuesFromItsHistory) {
  const Bytes first = noise(40000, 2);
  Bytes whole = first;
  whole.insert(whole.end(), first.end() - 20000, first.end());  // repeats history it can see
  const Bytes tail = noise(5000, 3);
  whole.insert(whole.end(), tail.begin(), tail.end());

  ByteBuffer a, b;
  ASSERT_TRUE(deflate_with_history(std::span(whole).first(first.size()), 0, false, a));
  ASSERT_TRUE(deflate_with_history(whole, first.size(), true, b));
  const std::size_t second_len = whole.size() - first.size();
  // The repeated 20000 bytes cost a few matches; without the history they would be noise.
  EXPECT_LT(b.size(), tail.size() + 1000) << b.size();
  EXPECT_TRUE(inflate_raw(b, first, second_len) == Bytes(whole.begin() + first.size(), whole.end()));

  ByteBuffer joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_TRUE(inflate_raw(joined, {}, whole.size()) == whole);
}

// Fibonacci frequencies make the plain Huffman code as deep as it gets; the limited one must
// stay within the limit and be complete (the Kraft sum exactly one).
TEST(RunDeflate, HuffmanLengthsStayWithinTheLimitAndComplete) {
  std::vector<std::uint32_t> fib(30);
  fib[0] = fib[1] = 1;
  for (std::size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  std::vector<std::uint32_t> flat(286, 5);
  std::vector<std::uint32_t> sparse(30, 0);
  sparse[3] = 1000;
  sparse[17] = 1;
  std::vector<std::uint32_t> random(286);
  std::mt19937 rng(6);
  for (auto& f : random) f = rng() % 4 ? rng() % 50000 : 0;
  const struct {
    const char* name;
    const std::vector<std::uint32_t>& freq;
    unsigned limit;
  } cases[] = {{"fibonacci, 15", fib, 15}, {"fibonacci, 7", fib, 7}, {"flat", flat, 15},
               {"two symbols", sparse, 15}, {"random", random, 15}, {"random, 9", random, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> lengths(c.freq.size());
    huffman_lengths(c.freq.data(), static_cast<int>(c.freq.size()), c.limit, lengths.data());
    std::uint64_t kraft = 0;
    for (std::size_t s = 0; s < c.freq.size(); ++s) {
      EXPECT_EQ(lengths[s] != 0, c.freq[s] != 0) << s;
      EXPECT_LE(lengths[s], c.limit) << s;
      if (lengths[s]) kraft += std::uint64_t{1} << (c.limit - lengths[s]);
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << c.limit);
  }
}

TEST(RunDeflate, RefusesHistoryLongerThanTheData) {
  const Bytes data(10, 1);
  ByteBuffer out;
  EXPECT_FALSE(deflate_with_history(data, 11, true, out));
}

}  // namespace
}  // namespace vandrel::image
