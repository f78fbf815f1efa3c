#include "image/huffman.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace vandrel::image {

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
      if (len > 1 && (std::uint64_t{1} << (limit - len)) <= full - kraft && (pick < 0 || len > lengths[leaves[pick]]))
        pick = i;
    }
    if (pick < 0) break;
    const unsigned len = lengths[leaves[pick]];
    kraft += std::uint64_t{1} << (limit - len);
    lengths[leaves[pick]] = static_cast<std::uint8_t>(len - 1);
  }
}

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

}  // namespace vandrel::image
