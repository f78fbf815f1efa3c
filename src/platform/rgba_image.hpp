#pragma once
// An 8-bit RGBA picture held in memory: rows top to bottom, no padding between rows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vandrel::platform {

// Leaves new bytes uninitialised: every buffer here is written in full right after it is
// sized, and zero-filling a desktop-sized buffer first costs as much as the write itself.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ByteBuffer pixels;  // width * height * 4 bytes

  std::size_t stride() const { return std::size_t{width} * 4; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
};

}  // namespace vandrel::platform
