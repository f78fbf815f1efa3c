#include <gtest/gtest.h>

#include "realtime/url.hpp"

namespace vandrel::realtime {
namespace {

struct UrlCase {
  const char* base;
  const char* org;
  const char* token;
  const char* want;  // the address, or "error: " and the error text
};

// Expected addresses are what a browser's URL class gives for: parse the base, set the
// protocol, set the pathname to "/api/organizations/" + org + "/ws", set the search to the
// form-encoded token pair and clear the hash (worked out with Node's URL, not with our code).
// Where a browser refuses the base, our own error text is listed.
const UrlCase kCases[] = {
    {"https://api.example.com", "org-1", "abc", "wss://api.example.com/api/organizations/org-1/ws?token=abc"},
    {"http://127.0.0.1:8787", "org-1", "abc", "ws://127.0.0.1:8787/api/organizations/org-1/ws?token=abc"},
    {"https://api.example.com:8443", "org-1", "abc", "wss://api.example.com:8443/api/organizations/org-1/ws?token=abc"},
    {"https://api.example.com/prefix/v1?x=1&token=old#frag", "org-1", "abc",
     "wss://api.example.com/api/organizations/org-1/ws?token=abc"},
    {"HTTPS://API.Example.COM", "org-1", "abc", "wss://api.example.com/api/organizations/org-1/ws?token=abc"},
    {"http://h:443", "o", "t", "ws://h:443/api/organizations/o/ws?token=t"},
    {"https://h:443", "o", "t", "wss://h/api/organizations/o/ws?token=t"},
    {"ftp://h:80", "o", "t", "ws://h/api/organizations/o/ws?token=t"},
    {"https://h:80", "o", "t", "wss://h:80/api/organizations/o/ws?token=t"},
    {"ws://h", "o", "t", "ws://h/api/organizations/o/ws?token=t"},
    {"wss://h", "o", "t", "ws://h/api/organizations/o/ws?token=t"},
    {"http://[::1]:9000", "o", "t", "ws://[::1]:9000/api/organizations/o/ws?token=t"},
    {"http://[0:0:0:0:0:0:0:1]", "o", "t", "ws://[::1]/api/organizations/o/ws?token=t"},
    {"http://[2001:db8:0:0:1:0:0:1]", "o", "t", "ws://[2001:db8::1:0:0:1]/api/organizations/o/ws?token=t"},
    {"http://[::ffff:192.168.0.1]", "o", "t", "ws://[::ffff:c0a8:1]/api/organizations/o/ws?token=t"},
    {"http://0x7f.1:8787", "o", "t", "ws://127.0.0.1:8787/api/organizations/o/ws?token=t"},
    {"http://2130706433", "o", "t", "ws://127.0.0.1/api/organizations/o/ws?token=t"},
    {"http://0300.0250.0.1", "o", "t", "ws://192.168.0.1/api/organizations/o/ws?token=t"},
    {"http://user:p%40ss@h", "o", "t", "ws://user:p%40ss@h/api/organizations/o/ws?token=t"},
    {"http://a@b@h", "o", "t", "ws://a%40b@h/api/organizations/o/ws?token=t"},
    {"  http://h\t/  ", "o", "t", "ws://h/api/organizations/o/ws?token=t"},
    {"http:h", "o", "t", "ws://h/api/organizations/o/ws?token=t"},
    {"http:\\\\h\\x", "o", "t", "ws://h/api/organizations/o/ws?token=t"},
    {"file://srv/share", "o", "t", "ws://srv/api/organizations/o/ws?token=t"},
    {"http://%41.example", "o", "t", "ws://a.example/api/organizations/o/ws?token=t"},
    {"https://h", "o", "a b+c", "wss://h/api/organizations/o/ws?token=a+b%2Bc"},
    {"https://h", "o", "tok*-._~!\xC3\xA9", "wss://h/api/organizations/o/ws?token=tok*-._%7E%21%C3%A9"},
    {"https://h", "o", "x=y&z#f?", "wss://h/api/organizations/o/ws?token=x%3Dy%26z%23f%3F"},
    {"https://h", "o", "", "wss://h/api/organizations/o/ws?token="},
    {"https://h", "org 1", "t", "wss://h/api/organizations/org%201/ws?token=t"},
    {"https://h", "o\"#<>?`{}^|%[]@:;=!$&'()*+,", "t",
     "wss://h/api/organizations/o%22%23%3C%3E%3F%60%7B%7D^|%[]@:;=!$&'()*+,/ws?token=t"},
    {"https://h", "\xC3\xA9\x01\x7F", "t", "wss://h/api/organizations/%C3%A9%01%7F/ws?token=t"},
    {"https://h", "a\tb\nc\rd", "t", "wss://h/api/organizations/abcd/ws?token=t"},
    {"https://h", "", "t", "wss://h/api/organizations//ws?token=t"},
    {"https://h", "...", "t", "wss://h/api/organizations/.../ws?token=t"},
    // The organisation id stays one segment. A browser's path setter would split or climb here
    // (giving /api/organizations/a/b/ws, /api/ws, /api/organizations/ws), sending the token to
    // another path; these rows are ours.
    {"https://h", "a/b", "t", "wss://h/api/organizations/a%2Fb/ws?token=t"},
    {"https://h", "a\\b", "t", "wss://h/api/organizations/a%5Cb/ws?token=t"},
    {"https://h", "..", "t", "wss://h/api/organizations/%2E%2E/ws?token=t"},
    {"https://h", ".", "t", "wss://h/api/organizations/%2E/ws?token=t"},
    {"https://h", "%2e", "t", "wss://h/api/organizations/%252e/ws?token=t"},
    {"https://h", ".%2E", "t", "wss://h/api/organizations/%2E%252E/ws?token=t"},
    // Refused by the scheme change.
    {"foo://h", "o", "t", "error: invalid scheme"},
    {"mailto:x@y", "o", "t", "error: invalid scheme"},
    {"file:///tmp", "o", "t", "error: invalid scheme"},
    {"file://localhost/tmp", "o", "t", "error: invalid scheme"},
    {"file://C:/x", "o", "t", "error: invalid scheme"},
    // Refused by the parser.
    {"api.example.com", "o", "t", "error: relative URL without a base"},
    {"", "o", "t", "error: relative URL without a base"},
    {"1http://h", "o", "t", "error: relative URL without a base"},
    {"http://", "o", "t", "error: empty host"},
    {"http://user@", "o", "t", "error: empty host"},
    {"http://h:99999", "o", "t", "error: invalid port number"},
    {"http://h:8a", "o", "t", "error: invalid port number"},
    {"foo://h:8x", "o", "t", "error: invalid port number"},
    {"http://a b", "o", "t", "error: invalid domain character"},
    {"http://h%2Fx", "o", "t", "error: invalid domain character"},
    {"foo://a b", "o", "t", "error: invalid domain character"},
    {"http://[::1", "o", "t", "error: invalid IPv6 address"},
    {"http://[1::2::3]", "o", "t", "error: invalid IPv6 address"},
    {"http://1.2.3.256", "o", "t", "error: invalid IPv4 address"},
};

TEST(WsUrl, MatchesTheUrlRules) {
  for (const auto& c : kCases) {
    const auto got = build_ws_url(c.base, c.org, c.token);
    const std::string text = got ? got->href : "error: " + got.error().text();
    EXPECT_EQ(text, c.want) << "base " << c.base << " org " << c.org << " token " << c.token;
  }
}

TEST(WsUrl, GivesTheConnectionItsParts) {
  struct Parts {
    const char* base;
    bool secure;
    const char* connect_host;
    std::uint16_t port;
    const char* host_header;
  } cases[] = {
      {"https://api.example.com", true, "api.example.com", 443, "api.example.com"},
      {"http://127.0.0.1:8787", false, "127.0.0.1", 8787, "127.0.0.1:8787"},
      {"http://h", false, "h", 80, "h"},
      {"https://h:80", true, "h", 80, "h:80"},
      {"ftp://h:80", false, "h", 80, "h"},
      {"http://[::1]:9000", false, "::1", 9000, "[::1]:9000"},
  };
  for (const auto& c : cases) {
    const auto url = build_ws_url(c.base, "org 1", "s p");
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(url->secure, c.secure) << c.base;
    EXPECT_EQ(url->connect_host, c.connect_host) << c.base;
    EXPECT_EQ(url->port, c.port) << c.base;
    EXPECT_EQ(url->host_header, c.host_header) << c.base;
    EXPECT_EQ(url->target, "/api/organizations/org%201/ws?token=s+p") << c.base;
  }
}

TEST(RedactToken, HidesEverythingAfterTheFirstTokenPair) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"wss://h/api/organizations/o/ws?token=secret", "wss://h/api/organizations/o/ws?token=***"},
      {"ws://h/api/organizations/o/ws?token=", "ws://h/api/organizations/o/ws?token=***"},
      {"ws://h/x?token=a&token=b", "ws://h/x?token=***"},
      {"ws://h/token=/ws?token=secret", "ws://h/token=***"},
      {"ws://h/api/organizations/o/ws", "ws://h/api/organizations/o/ws"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_token(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vandrel::realtime
