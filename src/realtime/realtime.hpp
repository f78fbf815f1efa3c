#pragma once
// The realtime channel's handle and its entry points. One WebSocket loop per signed-in
// organisation; the handle lives in AppState's realtime slot.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "activity/activity.hpp"
#include "core/json.hpp"
#include "core/state.hpp"
#include "realtime/url.hpp"
#include "shell/app_handle.hpp"

namespace vandrel::realtime {

// One outbound message: written as one text frame of its compact JSON text.
using OutMessage = json;

namespace detail {
class MessageQueue;
}

struct LoopOptions {
  std::function<bool()> coin;               // which source is checked first; null: a real coin
  std::optional<std::string> extra_ca_pem;  // trusted beside the system store (tests' own CA)
  std::chrono::milliseconds handshake_timeout{30000};  // TCP + TLS + upgrade, per attempt
  std::chrono::milliseconds close_timeout{1000};       // waiting for the server's closing answer
  // A connection that brings nothing (not even the answer to our ping, sent at half this) for
  // this long is taken for dead: a server that stopped answering must not look connected.
  std::chrono::milliseconds idle_timeout{20000};
};

// Lets a caller see that a loop has ended; the loop itself is never cancelled or awaited.
class LoopTask {
 public:
  bool ended() const;
  // True once ended, false when the timeout passed first.
  bool wait_ended(std::chrono::milliseconds timeout) const;
  void mark_ended();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool ended_ = false;
};

// The handle of one live loop. Dropping it closes the queue: the loop still writes what is
// queued and then closes the connection once it is connected.
class RealtimeClient {
 public:
  RealtimeClient(std::shared_ptr<detail::MessageQueue> sender, std::shared_ptr<LoopTask> task);
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  // Queues without waiting. False only once the loop has ended (the message is dropped).
  bool send(OutMessage message);
  // True while the loop holds an open connection; a message queued otherwise waits in memory
  // for the next one.
  bool connected() const;

  const std::shared_ptr<LoopTask>& task() const { return task_; }

 private:
  std::shared_ptr<detail::MessageQueue> sender_;
  std::shared_ptr<LoopTask> task_;
};

// Replaces the slot's client with a new loop for this organisation; never waits for the
// connection and cannot fail (a bad base URL ends the loop with a log record). The loop runs
// on app.runtime()'s io_context and emits "realtime" events through app; the waits between
// connection attempts run on clock. Both must outlive the loop.
void start(std::shared_ptr<RealtimeSlot> slot, shell::AppHandle& app, std::string api_base_url,
           std::string org_id, std::string token, LoopOptions options = {}, const Clock& clock = system_clock());

// Empties the slot; the dropped client's loop ends as described above.
void stop(RealtimeSlot& slot);

// {"type":"heartbeat","payload":{...}} with the snapshot's figures.
OutMessage heartbeat_payload(std::string_view session_id, std::string_view status,
                             const activity::ActivitySnapshot& snapshot);

}  // namespace vandrel::realtime
