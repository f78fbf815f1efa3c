#pragma once
// A shell stand-in for tests: records emitted events, holds the registered state and a real
// runtime. Tests wait on events with deadlines.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace vandrel::testing {

struct EmittedEvent {
  std::string name;
  json payload;
  std::string text;  // the payload as sent, member order included
};

class RecordingApp : public shell::AppHandle {
 public:
  explicit RecordingApp(std::filesystem::path data_dir = {});

  Status emit_text(std::string_view event, std::string payload_json) override;
  std::shared_ptr<AppState> state() const override;
  void manage_state(std::shared_ptr<AppState> state) override;
  Runtime& runtime() override { return runtime_; }
  Result<std::filesystem::path> app_data_dir() const override;
  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  [[noreturn]] void restart() override;

  // Events so far, and a wait for a predicate over them.
  std::vector<EmittedEvent> events() const;
  bool wait_for_events(const std::function<bool(const std::vector<EmittedEvent>&)>& pred,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // Events of one name.
  std::vector<json> payloads(std::string_view name) const;

  // Knobs: emit failures and the data folder answer.
  void fail_emits(bool fail) { fail_emits_ = fail; }
  void set_data_dir_error(std::string error) { data_dir_error_ = std::move(error); }
  void set_window(std::shared_ptr<shell::Window> w) { window_ = std::move(w); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::shared_ptr<AppState> state_;
  std::filesystem::path data_dir_;
  std::string data_dir_error_;
  std::shared_ptr<shell::Window> window_;
  std::atomic<bool> fail_emits_{false};
  Runtime runtime_{2, 8};
};

}  // namespace vandrel::testing
