// The hosts where libcurl's URL API and a browser part ways, and the address follows the
// browser. Expected addresses are what Node's URL class gives (for the scheme change, its
// error where it refuses the base).
#include <gtest/gtest.h>

#include "realtime/url.hpp"

namespace vandrel::realtime {
namespace {

TEST(WsUrlHosts, FollowTheBrowserWhereLibcurlReadsThemOtherwise) {
  const struct {
    const char* base;
    const char* want;
  } cases[] = {
      // libcurl keeps these as names; browsers read them as IPv4 numbers.
      {"http://1.2.3.4.", "ws://1.2.3.4/api/organizations/o/ws?token=t"},
      {"http://%31%32%37.0.0.1:8787", "ws://127.0.0.1:8787/api/organizations/o/ws?token=t"},
      {"http://%30", "ws://0.0.0.0/api/organizations/o/ws?token=t"},
      {"http://1.2.3.4.5", "error: invalid IPv4 address"},
      // libcurl takes these; browsers refuse them.
      {"http://[fe80::1%25eth0]", "error: invalid IPv6 address"},
      {"http://h%", "error: invalid domain character"},
      {"http://h%zz", "error: invalid domain character"},
      {"http://a%00b", "error: invalid domain character"},
      // Ours: a browser maps international names through IDNA, which neither reader carries.
      {"http://\xC3\xA9.example", "error: invalid international domain name"},
      // A scheme that needs no host parses without one, and still cannot become ws.
      {"foo://", "error: invalid scheme"},
      {"foo://user@", "error: empty host"},
      {"ftp://h:21", "ws://h/api/organizations/o/ws?token=t"},
  };
  for (const auto& c : cases) {
    const auto got = build_ws_url(c.base, "o", "t");
    const std::string text = got ? got->href : "error: " + got.error().text();
    EXPECT_EQ(text, c.want) << c.base;
  }
}

}  // namespace
}  // namespace vandrel::realtime
