#include "platform/x11/xcb_errors.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

namespace vandrel::platform::x11 {
namespace {

std::string x_error_name(std::uint8_t code) {
  static constexpr const char* kNames[] = {"Success",   "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
                                           "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
                                           "BadAccess", "BadAlloc",   "BadColor",         "BadGC",     "BadIDChoice",
                                           "BadName",   "BadLength",  "BadImplementation"};
  if (code < std::size(kNames)) return kNames[code];
  return fmt::format("X error {}", code);
}

}  // namespace

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "connection to the X server failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "X extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "X request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "invalid or missing display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen on the X server";
    default:
      return fmt::format("X connection error {}", code);
  }
}

std::string request_error(xcb_connection_t* c, const char* request, xcb_generic_error_t* e) {
  if (e) return fmt::format("{} failed: {}", request, x_error_name(e->error_code));
  const int code = xcb_connection_has_error(c);
  if (code) return fmt::format("{} failed: {}", request, connection_error_text(code));
  return fmt::format("{} failed: no reply from the X server", request);
}

}  // namespace vandrel::platform::x11
