#pragma once
// The connection task behind a RealtimeClient.
#include <memory>
#include <string>

#include "realtime/queue.hpp"
#include "realtime/realtime.hpp"

namespace vandrel::realtime {

struct LoopContext {
  shell::AppHandle* app = nullptr;
  std::string api_base_url;
  std::string org_id;
  std::string token;
  std::shared_ptr<detail::MessageQueue> queue;
  LoopOptions options;
  std::shared_ptr<LoopTask> task;
  const Clock* clock = &system_clock();
};

// Spawns the loop on the app's io_context and returns at once.
void spawn_loop(LoopContext context);

}  // namespace vandrel::realtime
