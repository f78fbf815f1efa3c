#include "support/recording_app.hpp"

#include <cstdlib>

namespace vandrel::testing {

RecordingApp::RecordingApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Status RecordingApp::emit_text(std::string_view event, std::string payload_json) {
  if (fail_emits_) return fail("event channel closed");
  json payload = json::parse(payload_json, nullptr, false);
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload), std::move(payload_json)});
  }
  cv_.notify_all();
  return {};
}

std::shared_ptr<AppState> RecordingApp::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void RecordingApp::manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

Result<std::filesystem::path> RecordingApp::app_data_dir() const {
  if (!data_dir_error_.empty()) return fail(data_dir_error_);
  return data_dir_;
}

std::shared_ptr<shell::Window> RecordingApp::get_window(std::string_view label) {
  return label == "main" ? window_ : nullptr;
}

void RecordingApp::restart() { std::abort(); }

std::vector<EmittedEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingApp::wait_for_events(const std::function<bool(const std::vector<EmittedEvent>&)>& pred,
                                   std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, deadline, [&] { return pred(events_); });
}

std::vector<json> RecordingApp::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

}  // namespace vandrel::testing
