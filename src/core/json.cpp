#include "core/json.hpp"

namespace vandrel {

Result<json> parse_json_limited(std::string_view text) {
  int depth = 0;
  bool too_deep = false;
  json::parser_callback_t cb = [&](int d, json::parse_event_t ev, json&) {
    if (ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start) {
      depth = d + 1;
      if (depth > kMaxJsonDepth) too_deep = true;
    }
    return !too_deep;
  };
  try {
    json value = json::parse(text.begin(), text.end(), cb, true, false);
    if (too_deep) return fail("recursion limit exceeded");
    return value;
  } catch (const json::exception& e) {
    if (too_deep) return fail("recursion limit exceeded");
    return fail(e.what());
  }
}

std::optional<std::string> string_member(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string dump_for_page(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_for_page(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string with_invalid_utf8_replaced(const std::string& text) {
  return json::parse(dump_for_page(json(text))).get<std::string>();
}

}  // namespace vandrel
