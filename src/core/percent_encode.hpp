#pragma once
#include <string>
#include <string_view>

namespace vandrel {

// Writes each byte for which `encode` is true as "%XX" (upper-case hex digits) and keeps the
// others as they are. The rule is the caller's: a path segment, a query value and a form value
// each keep a different set.
std::string percent_encode(std::string_view text, bool (*encode)(unsigned char));

// Percent-encodes everything but A-Z a-z 0-9 - . _ ~ (one path segment or one query value).
std::string percent_encode_component(std::string_view text);

}  // namespace vandrel
