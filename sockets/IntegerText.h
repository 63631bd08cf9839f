#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vandrel {

// Reads an integer text: any number of leading spaces, then either an
// optional + or - followed by decimal digits, or one of the prefixes $, x,
// X, 0x, 0X followed by hexadecimal digits; nothing may follow the digits.
// Leading zeros do not make a number octal. Magnitudes beyond 2^40
// saturate there, which is outside every range a caller accepts.
std::optional<std::int64_t> ParseIntegerText(std::string_view text);

} // namespace vandrel
