/*
 * Converts IPv6 addresses between text and 16 bytes in network order. Parsing cuts off the zone,
 * collects 16-bit groups from left to right while noting where "::" stood, then moves the groups
 * after it to the end so that zeros fill the hole. Writing picks the zero run to shorten first,
 * then emits the hexadecimal groups and, for a mapped address, the dotted quad.
 */
#include "Ipv6Text.h"

#include <cstddef>

namespace vandrel {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four decimal fields of 0 to 255, no sign, no leading zero, nothing else.
bool ParseQuad(std::string_view text, std::uint8_t* out) {
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // At most three digits are taken; a fourth fails the next field's dot check or the final
        // check for an empty rest.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3)
            value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
        // Must come before the digits are removed, while text[0] is still the field's first one:
        // "0" passes, "01" does not.
        if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0'))
            return false;
        text.remove_prefix(digits);
        out[field] = static_cast<std::uint8_t>(value);
    }
    return text.empty();
}

} // namespace

// One pass over the text, no searching ahead: it is read at every exchange.
bool ParseIPv6Text(std::string_view text, TIdIPv6Bytes& bytes, std::string_view& zone) {
    zone = {};
    const std::size_t n = text.size();
    std::size_t end = 0;
    while (end < n && text[end] != '%')
        ++end;
    if (end < n) {
        zone = text.substr(end + 1);
        if (zone.empty())
            return false;
        // The cast lets bytes from 0x80 up pass where char is signed; uncast they would compare as
        // below the space.
        for (char c : zone) {
            if (c == '%' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                return false;
        }
    }
    std::uint16_t groups[8] = {};
    int count = 0;
    int gap = -1; // where "::" stands, in groups
    std::size_t i = 0;
    if (end >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
    }
    while (i < end) {
        const std::size_t start = i;
        unsigned value = 0;
        int digit = 0;
        // A fifth digit is read only so that the length check below can refuse the group; value
        // stays within 20 bits.
        while (i < end && i - start < 5 && (digit = HexValue(text[i])) >= 0) {
            value = value * 16 + static_cast<unsigned>(digit);
            ++i;
        }
        if (i < end && text[i] == '.') {
            // A dotted quad ends the address and stands for two groups.
            std::uint8_t quad[4];
            // Read again from start, because the loop above took the first field for hexadecimal
            // digits. With six groups before it the quad just fits.
            if (count + 2 > 8 || !ParseQuad(text.substr(start, end - start), quad))
                return false;
            groups[count++] = static_cast<std::uint16_t>(quad[0] << 8 | quad[1]);
            groups[count++] = static_cast<std::uint16_t>(quad[2] << 8 | quad[3]);
            break;
        }
        // No digits means a stray character or a single leading colon; the count check keeps the
        // writes inside groups.
        if (i == start || i - start > 4 || count == 8)
            return false;
        groups[count++] = static_cast<std::uint16_t>(value);
        if (i == end)
            break;
        if (text[i] != ':')
            return false;
        ++i;
        if (i < end && text[i] == ':') {
            // "::" stands for at least one zero group, and only once.
            if (gap >= 0)
                return false;
            gap = count;
            ++i;
        } else if (i == end) {
            return false; // a single colon at the end
        }
    }
    // Without "::" all eight groups must be there; with it at most seven, so that it stands for at
    // least one.
    if (gap < 0 ? count != 8 : count > 7)
        return false;
    const int moved = gap < 0 ? 0 : count - gap;
    // Goes from the last group backwards, as source and target may overlap. For "fe80::1:2", count
    // is 3 and gap 1: groups 2 and 1 move to 7 and 6, and zeros stay between.
    for (int k = 0; k < moved; ++k) {
        groups[7 - k] = groups[count - 1 - k];
        groups[count - 1 - k] = 0;
    }
    for (std::size_t k = 0; k < 8; ++k) {
        bytes[2 * k] = static_cast<std::uint8_t>(groups[k] >> 8);
        bytes[2 * k + 1] = static_cast<std::uint8_t>(groups[k] & 0xFF);
    }
    return true;
}

std::string IPv6ToText(const std::uint8_t* bytes) {
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // At most 45 characters (the mapped form); written here, then made a
    // string once, which short addresses keep without the heap.
    char buffer[48];
    std::size_t size = 0;
    const auto append = [&](char c) { buffer[size++] = c; };
    const auto last = [&] { return size == 0 ? '\0' : buffer[size - 1]; };
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xFFFF;
    // The last two groups of a mapped address are left to the dotted quad, so the search for zero
    // runs must not reach them.
    const int hexGroups = mapped ? 6 : 8;

    // The longest run of zero groups, the first of equal ones; one alone is
    // written as 0.
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < hexGroups;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < hexGroups && groups[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }

    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < hexGroups; ++i) {
        if (i == bestStart) {
            append(':');
            append(':');
            // The loop's own increment steps over the last group of the run.
            i += bestLength - 1;
            continue;
        }
        // No separator before the first group or right after "::", which already ends in a colon.
        if (size != 0 && last() != ':')
            append(':');
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (groups[i] >> shift) & 0xF;
            // The last digit is written even when nothing came before it, so a zero group gives
            // "0".
            if (digit != 0 || started || shift == 0) {
                append(kHex[digit]);
                started = true;
            }
        }
    }
    if (mapped) {
        if (last() != ':')
            append(':');
        for (int i = 12; i < 16; ++i) {
            if (i > 12)
                append('.');
            const unsigned value = bytes[i];
            if (value >= 100)
                append(static_cast<char>('0' + value / 100));
            // Tests the whole value, not the tens digit, so 105 keeps its middle 0.
            if (value >= 10)
                append(static_cast<char>('0' + value / 10 % 10));
            append(static_cast<char>('0' + value % 10));
        }
    }
    return std::string(buffer, size);
}

} // namespace vandrel
