#include "core/runtime.hpp"

#include <exception>

#include "core/log.hpp"

namespace vandrel {
namespace {

void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(log::kLib, "A background task failed: {}", e.what());
  } catch (...) {
    log::error(log::kLib, "A background task failed");
  }
}

}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < io_threads; ++i) {
    io_threads_.emplace_back([this] {
      while (true) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log::error(log::kLib, "An async task failed: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(blocking_, [t = std::move(task)] { guarded(t); });
}

void Runtime::spawn_forever(std::function<void()> task) {
  std::thread([t = std::move(task)] { guarded(t); }).detach();
}

}  // namespace vandrel
