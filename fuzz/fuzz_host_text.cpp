// Host texts and integer texts, any bytes: the LOCALHOST rule, dotted quads,
// IPv6 addresses with their zones, text to address and back, the name
// lookup for everything else (IPv4 first, IPv6 where IPv4 finds nothing),
// and the integer reading that the address fields and the window's number
// boxes share.
//
// Input: a flag byte (bit 0: the IPv4 lookup fails; bit 1: the name has an
// IPv6 address), four bytes that are the lookup's answer or its error
// number, four address bytes for the round trip, then the text.
//
// The dotted-quad and integer rules are read here a second time, written
// plainly from their description, the IPv6 addresses by the C library's
// inet_pton and inet_ntop, and both readings must agree.

#include "FuzzInput.h"
#include "IdStack.h"
#include "IntegerText.h"
#include "Ipv6Text.h"
#include "ScriptedSocketApi.h"
#include "SysUtils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

using namespace vandrel;
using vandrel::fuzzing::FuzzInput;
using vandrel::testing::ScriptedSocketApi;

namespace {

constexpr std::int64_t kTop = std::int64_t{1} << 40; // where magnitudes stop

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::int64_t> Digits(std::string_view s, int base) {
    if (s.empty())
        return std::nullopt;
    __int128 value = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && IsHex(c))
            d = (c | 0x20) - 'a' + 10;
        else
            return std::nullopt;
        value = value * base + d;
        if (value > kTop)
            value = kTop;
    }
    return static_cast<std::int64_t>(value);
}

// Leading spaces; then +/- and decimal digits, or $, x, X, 0x, 0X and
// hexadecimal digits; nothing after the digits.
std::optional<std::int64_t> ReadInteger(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")
        return Digits(s.substr(2), 16);
    if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X'))
        return Digits(s.substr(1), 16);
    int sign = 1;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    const auto value = Digits(s, 10);
    if (!value)
        return std::nullopt;
    return sign * *value;
}

// Four fields cut at the first three full stops; the last keeps the rest.
std::optional<std::array<std::uint8_t, 4>> ReadDottedQuad(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t field = 0; field < 4; ++field) {
        std::string_view part = text;
        if (field < 3) {
            const auto dot = text.find('.');
            part = text.substr(0, dot);
            text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
        }
        const auto value = ReadInteger(part);
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        bytes[field] = static_cast<std::uint8_t>(*value);
    }
    return bytes;
}

std::string Dotted(const std::uint8_t* b) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

bool IsLocalhost(std::string_view text) {
    constexpr std::string_view name = "LOCALHOST";
    if (text.size() != name.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (c != name[i])
            return false;
    }
    return true;
}

void CheckIntegerTexts(const std::string& text) {
    const auto expected = ReadInteger(text);
    FUZZ_CHECK(ParseIntegerText(text) == expected);

    const bool fits = expected && *expected >= INT32_MIN && *expected <= INT32_MAX;
    try {
        const std::int32_t value = StrToInt(text);
        FUZZ_CHECK(fits && value == *expected);
        FUZZ_CHECK(ReadInteger(IntToStr(value)) == *expected);
    } catch (const EConvertError& e) {
        FUZZ_CHECK(!fits);
        FUZZ_CHECK(e.Message == "'" + text + "' is not a valid integer value");
    }
}

void CheckAddressTexts(const std::string& text, const std::array<std::uint8_t, 4>& bytes) {
    const auto quad = ReadDottedQuad(text);
    FUZZ_CHECK(TIdStack::IsDottedQuad(text) == quad.has_value());
    if (quad) {
        const TIdIPv4Bytes address = TIdStack::TextToAddress(text);
        FUZZ_CHECK(std::equal(address.begin(), address.end(), quad->begin()));
    } else {
        (void)TIdStack::TextToAddress(text); // never given such a text, yet safe
    }

    const std::string written = TIdStack::AddressToText(bytes.data());
    FUZZ_CHECK(written == Dotted(bytes.data()));
    FUZZ_CHECK(TIdStack::IsDottedQuad(written));
    const TIdIPv4Bytes back = TIdStack::TextToAddress(written);
    FUZZ_CHECK(std::equal(back.begin(), back.end(), bytes.begin()));
}

// An IPv6 address with an optional zone after the first '%': the address
// as inet_pton reads it, the zone any characters but blanks, controls and
// '%'. The zone is returned as it stands.
std::optional<std::array<std::uint8_t, 16>> ReadIPv6(const std::string& text, std::string& zone) {
    std::string address = text;
    zone.clear();
    if (const auto percent = text.find('%'); percent != std::string::npos) {
        address = text.substr(0, percent);
        zone = text.substr(percent + 1);
        if (zone.empty())
            return std::nullopt;
        for (char c : zone)
            if (c == '%' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                return std::nullopt;
    }
    if (address.find('\0') != std::string::npos)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

void CheckIPv6Texts(const std::string& text) {
    std::string zone;
    const auto expected = ReadIPv6(text, zone);
    TIdIPv6Bytes bytes{};
    std::string_view parsedZone;
    FUZZ_CHECK(ParseIPv6Text(text, bytes, parsedZone) == expected.has_value());
    if (!expected)
        return;
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), expected->begin()));
    FUZZ_CHECK(parsedZone == zone);
    // Written back, it reads as the same address; the C library writes the
    // same text but where RFC 5952 asks for hexadecimal (the deprecated
    // IPv4-compatible form, ::a.b.c.d).
    const std::string written = IPv6ToText(bytes.data());
    TIdIPv6Bytes again{};
    std::string_view none;
    FUZZ_CHECK(ParseIPv6Text(written, again, none) && again == bytes && none.empty());
    char theirs[INET6_ADDRSTRLEN];
    FUZZ_CHECK(inet_ntop(AF_INET6, bytes.data(), theirs, sizeof theirs) != nullptr);
    const bool compatible =
        std::all_of(bytes.begin(), bytes.begin() + 12, [](std::uint8_t b) { return b == 0; }) &&
        (bytes[12] != 0 || bytes[13] != 0);
    if (!compatible)
        FUZZ_CHECK(written == theirs);
}

// A zone as the interface's number: decimal digits, 1 to 2^32-1.
std::optional<std::uint32_t> ZoneNumber(const std::string& zone) {
    if (zone.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : zone) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    if (value == 0 || value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void CheckLookup(const std::string& text, bool fails, bool hasV6, std::uint32_t answer) {
    ScriptedSocketApi api;
    std::array<std::uint8_t, 4> address{};
    for (std::size_t i = 0; i < 4; ++i)
        address[i] = static_cast<std::uint8_t>(answer >> (8 * i));
    std::array<std::uint8_t, 16> address6{};
    for (std::size_t i = 0; i < 16; ++i)
        address6[i] = static_cast<std::uint8_t>(answer >> (8 * (i % 4)) ^ i);
    if (fails)
        api.LookupError = static_cast<int>(answer);
    else
        api.Hosts[text] = address;
    if (hasV6)
        api.Hosts6[text] = address6;
    api.LookupError6 = 11002; // never reported: the IPv4 lookup's answer is
    api.Interfaces["eth0"] = 2;
    TIdStack stack(api);

    const bool local = IsLocalhost(text);
    const bool quad = ReadDottedQuad(text).has_value();
    std::string zone;
    const auto v6 = ReadIPv6(text, zone);
    const auto zoneIndex =
        zone.empty() ? std::optional<std::uint32_t>(0)
                     : (zone == "eth0" ? std::optional<std::uint32_t>(2) : ZoneNumber(zone));
    const bool literal = !local && !quad && v6 && zoneIndex;
    const bool named = !local && !quad && !literal;
    const bool triesV6 = named && fails && (answer == 11001 || answer == 11004);
    try {
        const std::string result = stack.LookupHostAddress(text);
        if (local) {
            FUZZ_CHECK(result == "127.0.0.1");
        } else if (quad) {
            FUZZ_CHECK(result == text); // passed on unchanged, spaces and all
        } else if (literal) {
            // As it stands, but for a zone named: its interface's number.
            std::string want = text;
            if (zone == "eth0")
                want = IPv6ToText(v6->data()) + "%2";
            FUZZ_CHECK(result == want);
            FUZZ_CHECK(TIdStack::IsIPv6Address(result));
        } else if (!fails) {
            FUZZ_CHECK(result == Dotted(address.data()));
            FUZZ_CHECK(TIdStack::IsDottedQuad(result));
        } else {
            FUZZ_CHECK(triesV6 && hasV6);
            FUZZ_CHECK(result == IPv6ToText(address6.data()));
        }
    } catch (const EIdSocketError& e) {
        FUZZ_CHECK(named && fails && !(triesV6 && hasV6));
        FUZZ_CHECK(e.ErrorNumber == static_cast<std::int32_t>(answer));
        const std::string head = "Socket Error # " + std::to_string(e.ErrorNumber) + "\r\n";
        FUZZ_CHECK(e.Message.compare(0, head.size(), head) == 0);
        FUZZ_CHECK(e.Message == TIdStack::SocketErrorMessage(e.ErrorNumber));
    }
    // Only a name goes to the lookups, IPv4's exactly once and IPv6's once
    // where IPv4 found nothing, each with the text as it was.
    FUZZ_CHECK(api.CountCalls("lookup(") == (named ? 1 : 0));
    FUZZ_CHECK(api.CountCalls("lookup6(") == (triesV6 ? 1 : 0));
    for (const std::string& call : api.Calls) {
        if (call.rfind("lookup", 0) == 0) {
            FUZZ_CHECK(call == "lookup(" + text + ")"); // IPv4 comes first
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t flags = in.Byte();
    const bool failFlag = (flags & 1) != 0;
    const bool hasV6 = (flags & 2) != 0;
    const std::uint32_t answer = in.Long();
    const bool fails = failFlag && answer != 0; // 0 is the lookup's success
    std::array<std::uint8_t, 4> bytes{};
    for (auto& b : bytes)
        b = in.Byte();
    const auto rest = in.Rest();
    const std::string text(rest.begin(), rest.end());

    CheckIntegerTexts(text);
    CheckAddressTexts(text, bytes);
    CheckIPv6Texts(text);
    CheckLookup(text, fails, hasV6, answer);
    return 0;
}
