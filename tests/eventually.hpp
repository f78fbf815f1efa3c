#pragma once
// Waits for a condition that another thread makes true, with a generous bound so a loaded
// machine is never mistaken for a fault.
#include <chrono>
#include <functional>
#include <thread>

namespace vandrel::testing {

inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vandrel::testing
