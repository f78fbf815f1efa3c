#include "tracking/tracking.hpp"

#include "core/log.hpp"
#include "platform/session.hpp"

namespace vandrel::tracking {
namespace {

class PlatformSampler final : public ForegroundSampler {
 public:
  std::optional<ForegroundSample> sample() override {
    if (!source_) return std::nullopt;
    return as_sample(source_->read());
  }

 private:
  std::shared_ptr<platform::ForegroundSource> source_ = platform::backends()->foreground;
};

constexpr std::int64_t kShortestSegmentSecs = 2;

}  // namespace

std::optional<ForegroundSample> as_sample(std::optional<platform::ForegroundWindow> window) {
  if (!window) return std::nullopt;
  return ForegroundSample{std::move(window->app_name), std::move(window->title), "app", std::nullopt};
}

ForegroundSampler& platform_sampler() {
  // Only the sync loop samples, so its connection and desktop-entry cache need no lock.
  static PlatformSampler sampler;
  return sampler;
}

std::string identity_key(const ForegroundSample& s) {
  std::string key = s.app_name;
  key += '\x1f';
  key += s.url.value_or("");
  key += '\x1f';
  key += s.window_title;
  return key;
}

ordered_json AppActivitySegment::to_json() const {
  ordered_json j;
  j["appName"] = app_name;
  j["windowTitle"] = window_title;
  j["url"] = url ? ordered_json(*url) : ordered_json(nullptr);
  j["category"] = category;
  j["startedAt"] = rfc3339_utc(started_at);
  j["endedAt"] = rfc3339_utc(ended_at);
  j["durationSeconds"] = duration_seconds;
  return j;
}

db::AppActivityRow AppActivitySegment::to_row() const {
  return {app_name, window_title, url, category, rfc3339_utc(started_at), rfc3339_utc(ended_at), duration_seconds};
}

WindowTracker::WindowTracker(const Clock& clock, ForegroundSampler& sampler)
    : clock_(clock), sampler_(sampler), started_at_(clock.now()) {}

std::optional<AppActivitySegment> WindowTracker::observe(std::optional<ForegroundSample> sample) {
  const auto now = clock_.now();
  if (!current_) {
    if (sample) {
      current_ = std::move(sample);
      started_at_ = now;
    }
    return std::nullopt;
  }
  if (sample && identity_key(*sample) == identity_key(*current_)) return std::nullopt;

  std::optional<AppActivitySegment> result;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - started_at_).count();
  if (secs >= kShortestSegmentSecs) {
    result = AppActivitySegment{current_->app_name, current_->window_title, current_->url, current_->category,
                                started_at_, now, secs};
  }
  current_ = std::move(sample);
  started_at_ = now;
  return result;
}

std::optional<AppActivitySegment> tick(WindowTracker& tracker, AppState& state) {
  // A paused session samples nothing: what is used meanwhile is not the session's work.
  const bool in_session = state.session.current_session_id.get().has_value() && !state.session_paused();
  auto segment = tracker.observe(tracker.sampler().sample());
  if (!in_session || !segment) return segment;
  const auto session = state.session.current_session_id.get();  // may have ended meanwhile
  if (auto stored = db::insert_app_activity(state.db_path, segment->to_row(), session); !stored) {
    log::warn(log::kTracking, "Failed to persist app activity: {}", stored.error());
  }
  return segment;
}

json segment_to_payload(const db::PendingAppActivity& row) {
  json j;
  j["appName"] = row.app_name;
  j["category"] = row.category;
  j["durationSeconds"] = row.duration_seconds;
  j["endedAt"] = row.ended_at;
  j["sessionId"] = row.session_id ? json(*row.session_id) : json(nullptr);
  j["startedAt"] = row.started_at;
  j["url"] = row.url ? json(*row.url) : json(nullptr);
  j["windowTitle"] = row.window_title;
  return j;
}

}  // namespace vandrel::tracking
