#pragma once
// The async runtime: an io_context run by a pool of threads (timers, sockets, coroutines),
// and a separate pool for blocking work (HTTPS transfers, the store, capture).
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <functional>
#include <thread>
#include <vector>

namespace vandrel {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 4, unsigned blocking_threads = 32);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // One task on the blocking pool. Exceptions never escape a task.
  void spawn_blocking(std::function<void()> task);
  // A task that lives for the rest of the process (a loop): its own thread, never joined.
  void spawn_forever(std::function<void()> task);

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> io_threads_;
  boost::asio::thread_pool blocking_;
};

}  // namespace vandrel
