// The text forms of a moment that the store, the page and the backend read.
#include <gtest/gtest.h>

#include <chrono>

#include "core/time.hpp"

namespace vandrel {
namespace {

TEST(TimeTexts, EachFormOfOneMoment) {
  struct Case {
    std::int64_t ms;
    const char* sql;
    const char* rfc3339;
    const char* seconds_z;
  } cases[] = {
      {1714979289123, "2024-05-06 07:08:09", "2024-05-06T07:08:09.123+00:00", "2024-05-06T07:08:09Z"},
      {1714979289999, "2024-05-06 07:08:09", "2024-05-06T07:08:09.999+00:00", "2024-05-06T07:08:09Z"},  // never rounded up
      {1714979289000, "2024-05-06 07:08:09", "2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09Z"},
      {0, "1970-01-01 00:00:00", "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31 23:59:59", "1969-12-31T23:59:59.999+00:00", "1969-12-31T23:59:59Z"},
      {4102444800000, "2100-01-01 00:00:00", "2100-01-01T00:00:00+00:00", "2100-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const std::chrono::system_clock::time_point t{std::chrono::milliseconds(c.ms)};
    EXPECT_EQ(sql_datetime_text(t), c.sql) << c.ms;
    EXPECT_EQ(rfc3339_utc(t), c.rfc3339) << c.ms;
    EXPECT_EQ(rfc3339_seconds_z(t), c.seconds_z) << c.ms;
  }
}

}  // namespace
}  // namespace vandrel
