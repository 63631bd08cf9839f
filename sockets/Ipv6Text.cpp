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
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3)
            value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0'))
            return false;
        text.remove_prefix(digits);
        out[field] = static_cast<std::uint8_t>(value);
    }
    return text.empty();
}

// Groups separated by single colons, none empty; the last may be a dotted
// quad where allowQuad. Writes 16-bit groups into out; count receives how
// many groups (a quad counts two).
bool ParseGroups(std::string_view text, bool allowQuad, std::uint16_t* out, int max, int& count) {
    count = 0;
    if (text.empty())
        return true;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && allowQuad &&
            group.find('.') != std::string_view::npos) {
            std::uint8_t quad[4];
            if (count + 2 > max || !ParseQuad(group, quad))
                return false;
            out[count++] = static_cast<std::uint16_t>(quad[0] << 8 | quad[1]);
            out[count++] = static_cast<std::uint16_t>(quad[2] << 8 | quad[3]);
            return true;
        }
        if (group.empty() || group.size() > 4 || count + 1 > max)
            return false;
        unsigned value = 0;
        for (char c : group) {
            const int digit = HexValue(c);
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out[count++] = static_cast<std::uint16_t>(value);
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
        if (text.empty())
            return false; // a single colon at the end
    }
}

} // namespace

bool ParseIPv6Text(std::string_view text, TIdIPv6Bytes& bytes, std::string_view& zone) {
    zone = {};
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        zone = text.substr(percent + 1);
        text = text.substr(0, percent);
        if (zone.empty())
            return false;
        for (char c : zone) {
            if (c == '%' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                return false;
        }
    }
    std::uint16_t head[8] = {};
    std::uint16_t tail[8] = {};
    int headCount = 0;
    int tailCount = 0;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!ParseGroups(text, true, head, 8, headCount) || headCount != 8)
            return false;
    } else {
        const std::string_view before = text.substr(0, gap);
        const std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos)
            return false;
        // "::" stands for at least one zero group.
        if (!ParseGroups(before, false, head, 7, headCount) ||
            !ParseGroups(after, true, tail, 7 - headCount, tailCount))
            return false;
        // A colon next to the gap would make a third: ":::" or ":1::".
        if ((!before.empty() && before.back() == ':') || (!after.empty() && after.front() == ':'))
            return false;
    }
    std::uint16_t groups[8] = {};
    for (int i = 0; i < headCount; ++i)
        groups[i] = head[i];
    for (int i = 0; i < tailCount; ++i)
        groups[8 - tailCount + i] = tail[i];
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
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
            i += bestLength - 1;
            continue;
        }
        if (size != 0 && last() != ':')
            append(':');
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (groups[i] >> shift) & 0xF;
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
            if (value >= 10)
                append(static_cast<char>('0' + value / 10 % 10));
            append(static_cast<char>('0' + value % 10));
        }
    }
    return std::string(buffer, size);
}

} // namespace vandrel
