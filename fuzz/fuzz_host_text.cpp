// Host texts and integer texts, any bytes: the LOCALHOST rule, dotted quads,
// text to address and back, the name lookup for everything else, and the
// integer reading that the address fields and the window's number boxes share.
//
// Input: a flag byte (bit 0: the lookup fails), four bytes that are the
// lookup's answer or its error number, four address bytes for the round
// trip, then the text.
//
// The dotted-quad and integer rules are read here a second time, written
// plainly from their description, and both readings must agree.

#include "FuzzInput.h"
#include "IdStack.h"
#include "IntegerText.h"
#include "ScriptedSocketApi.h"
#include "SysUtils.h"

#include <array>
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

void CheckLookup(const std::string& text, bool fails, std::uint32_t answer) {
    ScriptedSocketApi api;
    std::array<std::uint8_t, 4> address{};
    for (std::size_t i = 0; i < 4; ++i)
        address[i] = static_cast<std::uint8_t>(answer >> (8 * i));
    if (fails)
        api.LookupError = static_cast<int>(answer);
    else
        api.Hosts[text] = address;
    TIdStack stack(api);

    const bool local = IsLocalhost(text);
    const bool quad = ReadDottedQuad(text).has_value();
    try {
        const std::string result = stack.LookupHostAddress(text);
        if (local) {
            FUZZ_CHECK(result == "127.0.0.1");
        } else if (quad) {
            FUZZ_CHECK(result == text); // passed on unchanged, spaces and all
        } else {
            FUZZ_CHECK(!fails);
            FUZZ_CHECK(result == Dotted(address.data()));
            FUZZ_CHECK(TIdStack::IsDottedQuad(result));
        }
    } catch (const EIdSocketError& e) {
        FUZZ_CHECK(!local && !quad && fails);
        FUZZ_CHECK(e.ErrorNumber == static_cast<std::int32_t>(answer));
        const std::string head = "Socket Error # " + std::to_string(e.ErrorNumber) + "\r\n";
        FUZZ_CHECK(e.Message.compare(0, head.size(), head) == 0);
        FUZZ_CHECK(e.Message == TIdStack::SocketErrorMessage(e.ErrorNumber));
    }
    // Only what is neither LOCALHOST nor a dotted quad goes to the lookup,
    // and then exactly once, with the text as it was.
    const int lookups = api.CountCalls("lookup(");
    FUZZ_CHECK(lookups == (local || quad ? 0 : 1));
    if (lookups == 1)
        FUZZ_CHECK(api.Calls.back() == "lookup(" + text + ")");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const bool failFlag = (in.Byte() & 1) != 0;
    const std::uint32_t answer = in.Long();
    const bool fails = failFlag && answer != 0; // 0 is the lookup's success
    std::array<std::uint8_t, 4> bytes{};
    for (auto& b : bytes)
        b = in.Byte();
    const auto rest = in.Rest();
    const std::string text(rest.begin(), rest.end());

    CheckIntegerTexts(text);
    CheckAddressTexts(text, bytes);
    CheckLookup(text, fails, answer);
    return 0;
}
