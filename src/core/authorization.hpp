#pragma once
// The Authorization header value the backend takes for an access token. The one place it is
// written: the signed-in state and the pairing step's profile load both build it here.
#include <string>
#include <string_view>

namespace vandrel {

inline std::string bearer_authorization(std::string_view token) { return "Bearer " + std::string(token); }

}  // namespace vandrel
