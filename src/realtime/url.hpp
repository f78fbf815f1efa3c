#pragma once
// The realtime address: the API base with its scheme swapped to ws/wss, the organisation's
// socket path and the token as the only query pair.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vandrel::realtime {

struct WsUrl {
  std::string href;          // the whole address (secret: log only redact_token(href))
  bool secure = false;       // "wss"
  std::string host;          // as written in the address (IPv6 inside brackets)
  std::string connect_host;  // what the resolver gets (IPv6 without brackets)
  std::uint16_t port = 0;    // explicit port, else 443 for wss and 80 for ws
  std::string host_header;   // host, plus ":port" when the address names one
  std::string target;        // path and query, the request target of the upgrade
};

// Fails with the parser's error text, or "invalid scheme" when the base's scheme cannot
// become ws/wss.
Result<WsUrl> build_ws_url(std::string_view api_base_url, std::string_view org_id, std::string_view token);

// The log form of an address: everything after the first "token=" becomes "***".
std::string redact_token(std::string_view url);

}  // namespace vandrel::realtime
