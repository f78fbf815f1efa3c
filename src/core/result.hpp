#pragma once
// Errors travel as values: the English error text is the error.
#include <expected>
#include <string>

namespace vandrel {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace vandrel
