#include "core/state.hpp"

namespace vandrel {

std::string default_api_base_url() { return VANDREL_API_BASE_URL; }

}  // namespace vandrel
