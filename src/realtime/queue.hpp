#pragma once
// The realtime loop's outbound queue: unbounded, filled from any thread, read by one loop.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/json.hpp"

namespace vandrel::realtime::detail {

class MessageQueue {
 public:
  // Sending side. False once the loop has let go of the queue; the message is dropped.
  bool push(json message);
  // The one sender is gone: the loop drains what is left, then sees the queue closed.
  void close_sender();

  // Receiving side (the loop).
  struct Peek {
    bool has_message = false;
    bool closed = false;  // no sender and nothing left
  };
  Peek peek() const;
  std::optional<json> pop();
  // Called after each push or close; the loop sets it while it is connected.
  void set_listener(std::function<void()> listener);
  // The loop holds a live connection, so what is pushed now goes out without waiting for one.
  bool connected() const;
  // The loop has ended: every later push answers false.
  void receiver_gone();

 private:
  void notify(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::deque<json> items_;
  bool sender_closed_ = false;
  bool receiver_alive_ = true;
  std::function<void()> listener_;
};

}  // namespace vandrel::realtime::detail
