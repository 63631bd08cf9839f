/*
 * Turns a text into a number in two steps: the sign or prefix is taken off first, then one digit
 * loop serves both bases and refuses an empty or malformed rest.
 */
#include "IntegerText.h"

namespace vandrel {

namespace {

constexpr std::int64_t kSaturated = std::int64_t{1} << 40;

int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::int64_t> ParseDigits(std::string_view s, int base) {
    if (s.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        const int digit = DigitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        // Clamping after each digit keeps the next product near 2^44, so it cannot overflow 64
        // bits, while the remaining characters are still checked.
        if (value > kSaturated)
            value = kSaturated;
    }
    return value;
}

} // namespace

std::optional<std::int64_t> ParseIntegerText(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;

    if (s.front() == '$' || s.front() == 'x' || s.front() == 'X')
        return ParseDigits(s.substr(1), 16);
    // A bare "0x" goes on to the decimal branch, where the x refuses it.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return ParseDigits(s.substr(2), 16);

    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A lone sign leaves nothing to read and a second sign is no digit, so both are refused.
    auto value = ParseDigits(s, 10);
    if (value && negative)
        *value = -*value;
    return value;
}

} // namespace vandrel
