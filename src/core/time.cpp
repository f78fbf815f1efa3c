#include "core/time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <thread>

namespace vandrel {
namespace {

struct Parts {
  std::tm tm{};
  std::int64_t nanos = 0;
};

Parts split(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  Parts p;
  const std::time_t tt = static_cast<std::time_t>(secs);
  gmtime_r(&tt, &p.tm);
  p.nanos = frac;
  return p;
}

std::string fraction(std::int64_t nanos) {
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string date_time(const std::tm& tm, char sep) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, sep,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::int64_t Clock::unix_seconds() const {
  const auto d = now().time_since_epoch();
  const auto s = std::chrono::floor<std::chrono::seconds>(d).count();
  return s < 0 ? -1 : s;
}

BootInstant Clock::boot_now() const {
  // The id names this boot for as long as the machine runs; read it once.
  static const std::string boot_id = [] {
    std::string id;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> id;
    return id;
  }();
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return {};
  using namespace std::chrono;
  return {boot_id, duration_cast<milliseconds>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec))};
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

void SystemClock::sleep_for(std::chrono::milliseconds d) const { std::this_thread::sleep_for(d); }

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  const Parts p = split(t);
  return date_time(p.tm, 'T') + fraction(p.nanos) + "+00:00";
}

std::string utc_datetime_text(std::chrono::system_clock::time_point t) {
  const Parts p = split(t);
  return date_time(p.tm, ' ') + fraction(p.nanos) + " UTC";
}

std::string rfc3339_seconds_z(std::chrono::system_clock::time_point t) {
  const Parts p = split(t);
  return date_time(p.tm, 'T') + "Z";
}

std::string sql_datetime_text(std::chrono::system_clock::time_point t) { return date_time(split(t).tm, ' '); }

}  // namespace vandrel
