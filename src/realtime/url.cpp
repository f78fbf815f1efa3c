#include "realtime/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "core/percent_encode.hpp"

// The realtime address from the API base: libcurl's URL API reads the base's host and port;
// around it stand the few browser habits an API base written by hand may lean on (spaces and
// tabs around it, any run of slashes after the scheme, backslashes, file URLs), and the
// browser's spelling of hosts. The base's path, query and fragment are never kept.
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
  std::size_t first = 0;
  while (first < in.size() && static_cast<unsigned char>(in[first]) <= 0x20) ++first;
  std::size_t last = in.size();
  while (last > first && static_cast<unsigned char>(in[last - 1]) <= 0x20) --last;
  std::string out;
  for (char c : in.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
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

// ---- libcurl's reading of host and port ----------------------------------------------------

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  CurlText() = default;
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl_free(text); }
};

std::string error_text(CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_PORT_NUMBER: return std::string(kBadPort);
    case CURLUE_NO_HOST: return std::string(kEmptyHost);
    case CURLUE_BAD_IPV6: return std::string(kBadIpv6);
    case CURLUE_BAD_HOSTNAME: return std::string(kBadDomainChar);
    default: return curl_url_strerror(code);
  }
}

struct HostPort {
  std::string host;  // as libcurl gives it: percent-decoded, IPv4 in dotted decimal
  std::optional<std::uint16_t> port;
};

// libcurl parses "scheme://host:port/" and answers with its parts.
Result<HostPort> read_host_port(std::string_view scheme, std::string_view host_port) {
  UrlHandle url(curl_url());
  if (!url) return fail("out of memory");
  const std::string text = fmt::format("{}://{}/", scheme, host_port);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return fail(error_text(rc));
  HostPort out;
  CurlText host;
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0); rc != CURLUE_OK)
    return fail(error_text(rc));
  out.host = host.text;
  CurlText port;
  if (curl_url_get(url.get(), CURLUPART_PORT, &port.text, 0) == CURLUE_OK)
    out.port = static_cast<std::uint16_t>(std::stoul(port.text));
  return out;
}

// ---- how a browser spells a host -----------------------------------------------------------

// Eight groups in hex, the longest run of two or more zero groups written "::" (the first wins).
std::string serialise_ipv6(const std::array<unsigned char, 16>& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t k = 0; k < 8; ++k) groups[k] = bytes[2 * k] * 256u + bytes[2 * k + 1];
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t s = 0; s < 8;) {
    std::size_t e = s;
    while (e < 8 && groups[e] == 0) ++e;
    if (e - s > best_len) {
      best_start = s;
      best_len = e - s;
    }
    s = e == s ? s + 1 : e;
  }
  std::string out = "[";
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == best_start) {
      out += k == 0 ? "::" : ":";
      k += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", groups[k]);
    if (k != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> spell_ipv6(const std::string& bracketed) {
  std::array<unsigned char, 16> bytes{};
  const std::string inner = bracketed.substr(1, bracketed.size() - 2);
  if (::inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return fail(std::string(kBadIpv6));
  return serialise_ipv6(bytes);
}

// A host whose last label is a number is an IPv4 address, however it is spelled; libcurl
// rewrites those it can read as dotted decimal and leaves the others as names.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

Result<std::string> spell_special_host(std::string host) {
  if (host.empty()) return fail(std::string(kEmptyHost));
  if (host.front() == '[') return spell_ipv6(host);
  // International names need the full IDNA mapping, which libcurl's URL API does not do.
  if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
    return fail(std::string(kIdn));
  host = to_lower(host);
  if (ends_in_number(host)) {
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return fail(std::string(kBadIpv4));
  }
  return host;
}

// ---- the base ------------------------------------------------------------------------------

struct Authority {
  std::string userinfo;  // "user" or "user:pass", encoded as a browser writes it
  std::string host;
  std::optional<std::uint16_t> port;
};

// Credentials end at the last "@"; libcurl reads what follows.
Result<Authority> parse_authority(std::string_view text, std::string_view scheme) {
  Authority a;
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = text.substr(0, at);
    const auto colon = info.find(':');
    const std::string user = percent_encode(info.substr(0, colon), in_userinfo_set);
    const std::string pass = colon == std::string_view::npos ? "" : percent_encode(info.substr(colon + 1), in_userinfo_set);
    a.userinfo = pass.empty() ? user : user + ":" + pass;
    text.remove_prefix(at + 1);
  }
  if (text.empty() || text.front() == ':') return fail(std::string(kEmptyHost));
  auto read = read_host_port(scheme, text);
  if (!read) return fail(read.error());
  a.port = read->port;
  if (a.port == default_port(scheme)) a.port.reset();
  if (!is_special(scheme)) {
    a.host = std::move(read->host);
    return a;
  }
  auto host = spell_special_host(std::move(read->host));
  if (!host) return fail(host.error());
  a.host = std::move(*host);
  return a;
}

bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

// The host of a file URL: empty (also for "localhost" and a drive letter), or a host name.
Result<std::string> parse_file_host(std::string_view rest) {
  std::size_t slashes = 0;
  while (slashes < rest.size() && slashes < 2 && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  if (slashes < 2) return std::string();
  rest.remove_prefix(2);
  const std::string_view host_text = rest.substr(0, rest.find_first_of("/\\?#"));
  if (host_text.empty() || is_drive_letter(host_text)) return std::string();
  // A file URL has no credentials or port.
  if (host_text.find_first_of(":@") != std::string_view::npos) return fail(std::string(kBadDomainChar));
  auto read = read_host_port("http", host_text);
  if (!read) return fail(read.error());
  auto host = spell_special_host(std::move(read->host));
  if (!host) return fail(host.error());
  return *host == "localhost" ? std::string() : *host;
}

struct Base {
  std::string scheme;
  Authority authority;  // no host: the scheme cannot become ws or wss
};

// Reads the scheme and whatever the scheme change needs; fails like a browser would.
Result<Base> parse_base(std::string_view input) {
  const std::string text = clean_input(input);
  if (text.empty() || !is_alpha(text[0])) return fail(std::string(kRelative));
  const auto end = std::find_if_not(text.begin(), text.end(),
                                    [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
  if (end == text.end() || *end != ':') return fail(std::string(kRelative));
  Base base;
  base.scheme = to_lower(std::string_view(text.begin(), end));
  std::string_view rest(end + 1, text.end());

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
  if (!a.userinfo.empty()) url.href += a.userinfo + "@";
  url.href += url.host_header + url.target;
  return url;
}

std::string redact_token(std::string_view url) {
  const auto at = url.find("token=");
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, at + 6)) + "***";
}

}  // namespace vandrel::realtime
