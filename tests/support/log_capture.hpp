#pragma once
// Collects the logger's records, as written, while it lives: the filter picks the targets and
// levels ("info", "vandrel_lib::screenshot=warn"), and the logger goes back to standard error
// and its unset filter afterwards. Safe to read while other threads log.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace vandrel::testing {

class LogCapture {
 public:
  explicit LogCapture(const char* filter = "info") {
    log::init(filter, "never");
    log::set_sink([this](std::string_view r) {
      {
        std::lock_guard lock(mutex_);
        records_.emplace_back(r);
      }
      cv_.notify_all();
    });
  }
  ~LogCapture() {
    log::set_sink({});
    log::init(nullptr, "never");
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> containing(std::string_view text) const {
    std::vector<std::string> out;
    for (auto& r : all())
      if (r.find(text) != std::string::npos) out.push_back(std::move(r));
    return out;
  }
  std::size_t count(std::string_view text) const { return containing(text).size(); }
  bool logged(std::string_view text) const { return count(text) > 0; }
  // Every record on one text, newline-separated, for failure messages.
  std::string joined() const {
    std::string out;
    for (const auto& r : all()) out += r.ends_with('\n') ? r : r + "\n";
    return out;
  }
  // The messages of one target's records, without the record's head and final newline.
  std::vector<std::string> messages(std::string_view target) const {
    const std::string head = std::string(target) + "] ";
    std::vector<std::string> out;
    for (const auto& r : all()) {
      const auto at = r.find(head);
      if (at == std::string::npos) continue;
      std::string message = r.substr(at + head.size());
      if (message.ends_with('\n')) message.pop_back();
      out.push_back(std::move(message));
    }
    return out;
  }

  // Waits, up to `bound`, until `ready(records)` holds; false if it never did.
  template <class Ready>
  bool wait_until(Ready ready, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return ready(static_cast<const std::vector<std::string>&>(records_)); });
  }
  // Whether `n` records containing `text` were written within `bound`.
  bool wait_for_count(std::string_view text, std::size_t n, std::chrono::milliseconds bound) const {
    return wait_until(
        [&](const std::vector<std::string>& records) {
          return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const std::string& r) {
                   return r.find(text) != std::string::npos;
                 })) >= n;
        },
        bound);
  }
  // The first record containing `text`, once one is written (up to `bound`).
  std::optional<std::string> wait_for(std::string_view text, std::chrono::milliseconds bound) const {
    std::optional<std::string> found;
    wait_until(
        [&](const std::vector<std::string>& records) {
          const auto it = std::find_if(records.begin(), records.end(),
                                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
          if (it != records.end()) found = *it;
          return found.has_value();
        },
        bound);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> records_;
};

}  // namespace vandrel::testing
