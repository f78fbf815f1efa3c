#pragma once
// An 8-bit RGBA picture held in memory: rows top to bottom, no padding between rows.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "image/parallel.hpp"

namespace vandrel::image {

// Buffers from this size up (malloc's own starting threshold) are mapped straight from the
// kernel and unmapped when freed. Pixel buffers and PNGs are freed on whichever thread ends
// a capture; through malloc, each such free raises its dynamic mmap threshold, and from then
// on buffers of that size sit in the arena of every thread that ever held one, for the life
// of the process.
inline constexpr std::size_t kDirectMapBytes = std::size_t{128} << 10;
// From this size up a buffer holds pixels, written in full right away: its pages are filled
// in by one call, which costs far less than a fault on each first touch. They are asked for
// as huge pages, where the kernel gives those on request: a desktop-sized buffer then takes
// a few dozen page allocations instead of thousands, each charged, zeroed and freed alone.
inline constexpr std::size_t kPopulateBytes = std::size_t{1} << 20;

#ifdef MADV_POPULATE_WRITE
// Under a hypervisor that takes back the guest's free memory, every fresh page of a buffer
// also faults on the host: a desktop's buffer then costs tens of milliseconds on one thread.
// Spread over a few workers (whole huge pages each) the faults overlap. A pool task fills
// its own buffers alone. Only a hint: refused, the pages fault in as written.
inline void populate_write(std::byte* p, std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t pieces = std::min<std::size_t>(4, bytes / (2 * kHuge));
  if (pieces < 2 || WorkerPool::on_worker()) {
    ::madvise(p, bytes, MADV_POPULATE_WRITE);
    return;
  }
  const std::size_t piece = (bytes / pieces + kHuge - 1) / kHuge * kHuge;
  WorkerPool::shared().run(static_cast<unsigned>(pieces), [&](unsigned i) {
    const std::size_t begin = std::min(bytes, i * piece), end = std::min(bytes, begin + piece);
    if (end > begin) ::madvise(p + begin, end - begin, MADV_POPULATE_WRITE);
  });
}
#endif

[[gnu::noinline]] inline void* map_pages(std::size_t bytes) {
  const bool populate = bytes >= kPopulateBytes;
#ifdef MADV_POPULATE_WRITE
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (populate) {
    ::madvise(p, bytes, MADV_HUGEPAGE);
    populate_write(static_cast<std::byte*>(p), bytes);
  }
#else
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0),
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#endif
  return p;
}

// Leaves new elements uninitialised: every buffer here is written in full right after it is
// sized, and zero-filling a desktop-sized buffer first costs as much as the write itself.
template <class T>
struct PixelAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes < kDirectMapBytes ? ::operator new(bytes) : map_pages(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kDirectMapBytes)
      ::operator delete(p);
    else
      ::munmap(p, bytes);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

using ByteBuffer = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ByteBuffer pixels;  // width * height * 4 bytes

  std::size_t stride() const { return std::size_t{width} * 4; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
};

}  // namespace vandrel::image
