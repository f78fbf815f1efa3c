#include "core/result.hpp"

#include <ostream>

namespace vandrel {

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text(); }

}  // namespace vandrel
