#pragma once
#include <string_view>

namespace vandrel {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool valid_utf8(std::string_view s);

}  // namespace vandrel
