#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace vandrel {

// Decodes the sequence at text[i] by its shape (a lead byte and its continuation bytes) and
// moves i past it; none for a bad lead byte, a cut sequence or a missing continuation byte.
// The value is not checked: an overlong form or a surrogate decodes like any other.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool valid_utf8(std::string_view s);

}  // namespace vandrel
