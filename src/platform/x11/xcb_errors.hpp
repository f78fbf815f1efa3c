#pragma once
// X errors and broken connections as text for the messages of the capture.
#include <xcb/xcb.h>

#include <string>

namespace vandrel::platform::x11 {

// Why xcb_connection_has_error() said the connection broke.
std::string connection_error_text(int code);

// The failure of one request: its X error, or the connection's state when there is none.
std::string request_error(xcb_connection_t* c, const char* request, xcb_generic_error_t* e);

}  // namespace vandrel::platform::x11
