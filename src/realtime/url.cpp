#include "realtime/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/percent_encode.hpp"

// A small URL reader for the one thing the realtime channel needs: take an API base apart the
// way browsers do (scheme, credentials, host, port), then give it the socket's scheme, path and
// query. The base's own path, query and fragment are never kept, so they are only skipped.
namespace vandrel::realtime {
namespace {

constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kInvalidScheme = "invalid scheme";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kIdn = "invalid international domain name";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// Leading and trailing C0 controls and spaces go; tabs and line ends go everywhere.
std::string clean_input(std::string_view in) {
  const auto first = in.find_first_not_of(std::string_view("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                                           "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                                                           33));
  if (first == std::string_view::npos) return {};
  std::size_t last = in.size();
  while (last > first && static_cast<unsigned char>(in[last - 1]) <= 0x20) --last;
  std::string out;
  for (char c : in.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The userinfo set: C0 controls, space, non-ASCII and the characters that would end it.
bool in_userinfo_set(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  return std::string_view(" \"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The path set: C0 controls, space, non-ASCII, and " # < > ? ` { }.
bool in_path_set(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  return std::string_view(" \"#<>?`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- hosts ---------------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t group = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    compress = ++group;
  }
  while (i < in.size()) {
    if (group == 8) return std::nullopt;
    if (at(i) == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++group;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(i))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // An IPv4 tail fills the last two groups.
      if (length == 0) return std::nullopt;
      i -= length;
      if (group > 6) return std::nullopt;
      int numbers_seen = 0;
      while (i < in.size()) {
        std::optional<unsigned> octet;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(i))) return std::nullopt;
        while (is_digit(at(i))) {
          const unsigned n = static_cast<unsigned>(at(i) - '0');
          if (!octet) {
            octet = n;
          } else if (*octet == 0) {
            return std::nullopt;
          } else {
            *octet = *octet * 10 + n;
          }
          if (*octet > 255) return std::nullopt;
          ++i;
        }
        groups[group] = static_cast<std::uint16_t>(groups[group] * 0x100 + *octet);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= in.size()) return std::nullopt;
    } else if (i < in.size()) {
      return std::nullopt;
    }
    groups[group++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = group - *compress;
    group = 7;
    while (group != 0 && swaps > 0) {
      std::swap(groups[group], groups[*compress + swaps - 1]);
      --group;
      --swaps;
    }
  } else if (group != 8) {
    return std::nullopt;
  }
  // Serialise with the longest run of two or more zero groups compressed (the first wins).
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t s = 0; s < 8;) {
    if (groups[s] != 0) {
      ++s;
      continue;
    }
    std::size_t e = s;
    while (e < 8 && groups[e] == 0) ++e;
    if (e - s > best_len) {
      best_start = s;
      best_len = e - s;
    }
    s = e;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t k = 0; k < 8; ++k) {
    if (ignore0 && groups[k] == 0) continue;
    ignore0 = false;
    if (k == best_start) {
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", groups[k]);
    if (k != 7) out += ':';
  }
  return out + "]";
}

// One IPv4 part: decimal, 0x hex or leading-zero octal; nullopt when it is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      d = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: already too big
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Hosts whose last label is a number are IPv4 addresses, however they are spelled.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(kBadIpv4));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return fail(std::string(kBadIpv4));
    numbers.push_back(*n);
  }
  for (std::size_t k = 0; k + 1 < numbers.size(); ++k) {
    if (numbers[k] > 255) return fail(std::string(kBadIpv4));
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string(kBadIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t k = 0; k + 1 < numbers.size(); ++k) address += numbers[k] << (8 * (3 - k));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

bool forbidden_host_char(unsigned char c) {
  return c == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

Result<std::string> parse_special_host(std::string_view in) {
  if (in.empty()) return fail(std::string(kEmptyHost));
  if (in.front() == '[') {
    if (in.back() != ']') return fail(std::string(kBadIpv6));
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return fail(std::string(kBadIpv6));
    return *v6;
  }
  const std::string decoded = percent_decode(in);
  // International names need the full IDNA mapping, which this reader does not carry.
  if (std::any_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
    return fail(std::string(kIdn));
  }
  const std::string host = to_lower(decoded);
  if (host.empty()) return fail(std::string(kEmptyHost));
  if (std::any_of(host.begin(), host.end(), [](char c) { return forbidden_domain_char(static_cast<unsigned char>(c)); })) {
    return fail(std::string(kBadDomainChar));
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

Result<std::string> parse_opaque_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return fail(std::string(kBadIpv6));
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return fail(std::string(kBadIpv6));
    return *v6;
  }
  for (unsigned char c : in) {
    if (forbidden_host_char(c)) return fail(std::string(kBadDomainChar));
  }
  return std::string(in);
}

// ---- the base ------------------------------------------------------------------------------

struct Authority {
  std::string username;
  std::string password;
  std::string host;
  std::optional<std::uint16_t> port;
};

Result<std::optional<std::uint16_t>> parse_port(std::string_view s, std::string_view scheme) {
  if (s.empty()) return std::optional<std::uint16_t>{};
  if (!std::all_of(s.begin(), s.end(), is_digit)) return fail(std::string(kBadPort));
  std::uint32_t value = 0;
  for (char c : s) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return fail(std::string(kBadPort));
  }
  if (default_port(scheme) == value) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

// Splits "user:pass@host:port"; the last "@" ends the credentials.
Result<Authority> parse_authority(std::string_view text, std::string_view scheme) {
  Authority a;
  const auto at = text.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view info = text.substr(0, at);
    const auto colon = info.find(':');
    a.username = percent_encode(info.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos) a.password = percent_encode(info.substr(colon + 1), in_userinfo_set);
    text.remove_prefix(at + 1);
    if (text.empty()) return fail(std::string(kEmptyHost));
  }
  // A colon inside brackets belongs to an IPv6 address, not to the port.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '[') in_brackets = true;
    if (text[k] == ']') in_brackets = false;
    if (text[k] == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  const std::string_view host_text = text.substr(0, colon);
  if (is_special(scheme)) {
    if (host_text.empty()) return fail(std::string(kEmptyHost));
    auto host = parse_special_host(host_text);
    if (!host) return fail(host.error());
    a.host = *host;
  } else {
    auto host = parse_opaque_host(host_text);
    if (!host) return fail(host.error());
    a.host = *host;
  }
  if (colon != std::string_view::npos) {
    auto port = parse_port(text.substr(colon + 1), scheme);
    if (!port) return fail(port.error());
    a.port = *port;
  }
  return a;
}

bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

// The host of a file URL: empty (also for "localhost"), or a parsed host name.
Result<std::string> parse_file_host(std::string_view rest) {
  std::size_t slashes = 0;
  while (slashes < rest.size() && slashes < 2 && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  if (slashes < 2) return std::string();
  rest.remove_prefix(2);
  const std::string_view host_text = rest.substr(0, rest.find_first_of("/\\?#"));
  if (host_text.empty() || is_drive_letter(host_text)) return std::string();
  auto host = parse_special_host(host_text);
  if (!host) return fail(host.error());
  return *host == "localhost" ? std::string() : *host;
}

struct Base {
  std::string scheme;
  Authority authority;
};

// Reads the scheme and whatever the scheme change needs; fails like a browser would.
Result<Base> parse_base(std::string_view input) {
  const std::string text = clean_input(input);
  std::size_t k = 0;
  if (text.empty() || !is_alpha(text[0])) return fail(std::string(kRelative));
  while (k < text.size() && (is_alpha(text[k]) || is_digit(text[k]) || text[k] == '+' || text[k] == '-' || text[k] == '.')) {
    ++k;
  }
  if (k >= text.size() || text[k] != ':') return fail(std::string(kRelative));
  Base base;
  base.scheme = to_lower(std::string_view(text).substr(0, k));
  std::string_view rest = std::string_view(text).substr(k + 1);

  if (base.scheme == "file") {
    auto host = parse_file_host(rest);
    if (!host) return fail(host.error());
    base.authority.host = *host;
    return base;
  }
  if (is_special(base.scheme)) {
    // Browsers accept any run of slashes or backslashes (or none) before a special authority.
    const auto start = rest.find_first_not_of("/\\");
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
    auto authority = parse_authority(rest.substr(0, rest.find_first_of("/\\?#")), base.scheme);
    if (!authority) return fail(authority.error());
    base.authority = std::move(*authority);
    return base;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto authority = parse_authority(rest.substr(0, rest.find_first_of("/?#")), base.scheme);
    if (!authority) return fail(authority.error());
  }
  // A non-special URL parses, but its scheme can never become ws or wss.
  base.authority.host.clear();
  return base;
}

// ---- the new parts -------------------------------------------------------------------------

bool is_dot_segment(std::string_view s) {
  const std::string l = to_lower(s);
  return l == "." || l == "%2e" || l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The organisation id stays one path segment: slashes are encoded and a dot segment is
// spelled so that it cannot climb out of the organisations path.
std::string encode_org_segment(std::string_view org_id) {
  std::string cleaned;
  for (char c : org_id) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  std::string segment = percent_encode(cleaned, [](unsigned char c) { return in_path_set(c) || c == '/' || c == '\\'; });
  if (!is_dot_segment(segment)) return segment;
  std::string out;
  for (char c : segment) {
    if (c == '.') {
      out += "%2E";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ stay, a space becomes "+".
std::string form_urlencode(std::string_view s) {
  // Spaces pass the encoder untouched and become "+" after it; a "+" of the input is encoded.
  std::string out = percent_encode(s, [](unsigned char c) {
    const char ch = static_cast<char>(c);
    return !(is_alpha(ch) || is_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_' || c == ' ');
  });
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

}  // namespace

Result<WsUrl> build_ws_url(std::string_view api_base_url, std::string_view org_id, std::string_view token) {
  auto base = parse_base(api_base_url);
  if (!base) return fail(base.error());
  // Only special schemes with a host may change to ws/wss.
  if (!is_special(base->scheme) || base->authority.host.empty()) return fail(std::string(kInvalidScheme));

  WsUrl url;
  url.secure = base->scheme == "https";
  const std::string scheme = url.secure ? "wss" : "ws";
  Authority& a = base->authority;
  if (a.port && a.port == default_port(scheme)) a.port.reset();

  url.host = a.host;
  url.connect_host = a.host.front() == '[' ? a.host.substr(1, a.host.size() - 2) : a.host;
  url.port = a.port.value_or(url.secure ? 443 : 80);
  url.host_header = a.port ? fmt::format("{}:{}", a.host, *a.port) : a.host;
  url.target = "/api/organizations/" + encode_org_segment(org_id) + "/ws?token=" + form_urlencode(token);

  url.href = scheme + "://";
  if (!a.username.empty() || !a.password.empty()) {
    url.href += a.username;
    if (!a.password.empty()) url.href += ":" + a.password;
    url.href += "@";
  }
  url.href += url.host_header + url.target;
  return url;
}

std::string redact_token(std::string_view url) {
  const auto at = url.find("token=");
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, at + 6)) + "***";
}

}  // namespace vandrel::realtime
