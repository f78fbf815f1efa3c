#include "db/retry_policy.hpp"

namespace vandrel::db {

bool is_transient_status(long status) {
  return (status >= 500 && status <= 599) || status == 407 || status == 408 || status == 429;
}

Failure classify(const Error& error) {
  if (!error.reached_backend()) return Failure::unreachable;
  if (error.kind() != ErrorKind::refused) return Failure::other;
  if (is_transient_status(error.status())) return Failure::later;
  if (error.status() >= 400 && error.status() <= 499) return Failure::refused;
  return Failure::other;
}

AfterFailure after_failure(QueuedWork work, const Error& error) { return rules_for(work).after(classify(error)); }

std::optional<std::chrono::seconds> wait_before_next_try(const Error& error) {
  if (error.kind() != ErrorKind::refused || (error.status() != 429 && error.status() != 503)) return std::nullopt;
  return error.retry_after();
}

PurgeReason purge_reason(QueuedWork work, std::int64_t retry_count, const QueuedAt& queued, const BootInstant& boot,
                         std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const QueueRules& rules = rules_for(work);
  if (rules.max_spent_tries > 0 && retry_count > rules.max_spent_tries) return PurgeReason::retry_limit;
  if (rules.max_age <= hours(0)) return PurgeReason::none;
  const milliseconds limit = rules.max_age;
  if (queued.boot_id && queued.since_boot_ms && !boot.boot_id.empty() && *queued.boot_id == boot.boot_id) {
    return boot.since_boot - milliseconds(*queued.since_boot_ms) > limit ? PurgeReason::age_limit : PurgeReason::none;
  }
  if (!queued.created_unix) return PurgeReason::none;  // a stamp that cannot be read ends by its tries only
  const auto created = system_clock::time_point(seconds(*queued.created_unix));
  return now - created > limit ? PurgeReason::age_limit : PurgeReason::none;
}

}  // namespace vandrel::db
