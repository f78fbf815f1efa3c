#pragma once
// JSON helpers shared by every module.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vandrel {

using json = nlohmann::json;                // built on the fly: keys sorted
using ordered_json = nlohmann::ordered_json;  // declared records: declaration order

inline constexpr int kMaxJsonDepth = 256;

// Parses outside input with a nesting limit; deeper input fails with the parser's error.
Result<json> parse_json_limited(std::string_view text);

// The text of an object's member `key` when it is a string; none for anything else.
std::optional<std::string> string_member(const json& value, std::string_view key);

// Serialises for the page: invalid UTF-8 is replaced rather than thrown on.
std::string dump_for_page(const json& value);
std::string dump_for_page(const ordered_json& value);
// The text with each invalid UTF-8 sequence replaced by U+FFFD, as dump_for_page writes it.
std::string with_invalid_utf8_replaced(const std::string& text);

}  // namespace vandrel
