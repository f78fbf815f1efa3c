#pragma once
// Splits [0, count) into contiguous bands and runs them on up to `threads` threads (this one
// included). Image passes over a full desktop are memory-bound; spreading them over the
// cores is what keeps a capture in the tens of milliseconds.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace vandrel::platform {

inline unsigned default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

// fn(begin, end, band_index); bands are as equal as integer division allows.
template <class F>
void parallel_bands(std::size_t count, unsigned bands, F&& fn) {
  bands = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(bands, count)));
  auto range = [&](unsigned i) {
    return std::pair<std::size_t, std::size_t>{count * i / bands, count * (i + 1) / bands};
  };
  std::vector<std::jthread> workers;
  unsigned started = 1;
  try {
    for (; started < bands; ++started) {
      workers.emplace_back([&fn, range, started] {
        const auto [b, e] = range(started);
        fn(b, e, started);
      });
    }
  } catch (const std::system_error&) {
    // Out of threads: the bands not handed out run here.
  }
  for (unsigned i = started; i < bands; ++i) {
    const auto [b, e] = range(i);
    fn(b, e, i);
  }
  const auto [b, e] = range(0);
  fn(b, e, 0);
}

}  // namespace vandrel::platform
