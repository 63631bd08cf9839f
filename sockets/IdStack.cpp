#include "IdStack.h"

#include "IntegerText.h"
#include "Ipv6Text.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace vandrel {

namespace {

struct ErrorText {
    int Number;
    const char* Text;
};

// Texts of the socket error report, by Windows Sockets number. Kept exactly
// as users have always seen them, odd blanks and full stops included.
constexpr ErrorText kErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
};

// Cuts at the first three full stops; the fourth field keeps any further ones.
std::array<std::string_view, 4> SplitFields(std::string_view text) {
    std::array<std::string_view, 4> fields;
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if (dot == std::string_view::npos) {
            fields[i] = text;
            text = {};
        } else {
            fields[i] = text.substr(0, dot);
            text.remove_prefix(dot + 1);
        }
    }
    fields[3] = text;
    return fields;
}

// Every exchange reads its host text twice (is it an address? which one?),
// so the usual form, four plain decimal fields of at most three digits, is
// read here in one pass. Whatever else (spaces, signs, hexadecimal, leading
// zeros past three digits) is left to the general reading, which gives the
// same answer for this form.
bool ReadPlainDottedQuad(std::string_view text, TIdIPv4Bytes& bytes) {
    std::size_t i = 0;
    for (std::size_t field = 0; field < 4; ++field) {
        if (field > 0) {
            if (i == text.size() || text[i] != '.')
                return false;
            ++i;
        }
        unsigned value = 0;
        const std::size_t first = i;
        while (i < text.size() && i - first < 3 && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        if (i == first || value > 255)
            return false;
        bytes[field] = static_cast<std::uint8_t>(value);
    }
    return i == text.size();
}

// A zone given as the interface's number: decimal digits that fit 32 bits.
std::optional<std::uint32_t> ParseDecimalZone(std::string_view zone) {
    std::uint64_t value = 0;
    for (char c : zone) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

TIdStack::TIdStack(ISocketApi& api) : api_(api) {
    switch (api_.Startup()) {
    case TIdStackStart::Started:
        break;
    case TIdStackStart::CannotLoad: {
        std::string message = RSWinsockCouldNotBeLoaded;
        message.replace(message.find("%s"), 2, api_.LibraryName());
        throw EIdStackCanNotLoadWinsock(message);
    }
    case TIdStackStart::InitFailed:
        throw EIdStackInitializationFailed(RSWinsockInitializationError);
    }
}

TIdStack::~TIdStack() {
    api_.Cleanup();
}

int TIdStack::LastSocketError() const {
    return api_.LastError();
}

std::string TIdStack::LookupHostAddress(const std::string& text) const {
    if (std::optional<std::string> literal = LiteralAddress(text))
        return *literal;
    return FoundAddress(LookUpName(text, SeamLookup()));
}

std::optional<std::string> TIdStack::LookupHostAddress(const std::string& text,
                                                       const TIdWaitServer& serve) const {
    if (std::optional<std::string> literal = LiteralAddress(text))
        return literal;
    TIdHostLookup apart;
    if (serve)
        apart = api_.DetachedLookup();
    if (!apart)
        return FoundAddress(LookUpName(text, SeamLookup()));
    const std::optional<TIdLookupResult> found = LookUpNameServed(text, std::move(apart), serve);
    if (!found)
        return std::nullopt;
    return FoundAddress(*found);
}

// The seam's own lookups, on the calling thread.
TIdHostLookup TIdStack::SeamLookup() const {
    ISocketApi& api = api_;
    return [&api](const std::string& name, int family, std::uint8_t* address) {
        return family == Id_PF_INET6 ? api.LookupHost6(name, address)
                                     : api.LookupHost(name, address);
    };
}

// "LOCALHOST" in any letter case, a dotted quad and an IPv6 address need no
// lookup.
std::optional<std::string> TIdStack::LiteralAddress(const std::string& text) const {
    constexpr std::string_view localhost = "LOCALHOST";
    if (text.size() == localhost.size()) {
        bool same = true;
        for (std::size_t i = 0; i < text.size() && same; ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            same = c == localhost[i];
        }
        if (same)
            return "127.0.0.1";
    }
    if (IsDottedQuad(text))
        return text;
    if (std::string v6 = IPv6LiteralAddress(text); !v6.empty())
        return v6;
    return std::nullopt;
}

std::string TIdStack::FoundAddress(const TIdLookupResult& found) const {
    if (found.Error != 0)
        ReportSocketError(found.Error);
    return found.V6 ? IPv6ToText(found.Address.data()) : AddressToText(found.Address.data());
}

// An IPv6 address text with its zone as the interface's number: the text as
// it stands where it has no zone or a number, else the address with the
// number of the interface named; the empty text where text is no IPv6
// address or names no interface there is.
std::string TIdStack::IPv6LiteralAddress(const std::string& text) const {
    if (text.find(':') == std::string::npos)
        return {};
    TIdIPv6Bytes bytes{};
    std::string_view zone;
    if (!ParseIPv6Text(text, bytes, zone))
        return {};
    if (zone.empty())
        return text;
    if (const auto number = ParseDecimalZone(zone))
        return *number == 0 ? std::string() : text;
    const std::uint32_t index = api_.InterfaceIndex(std::string(zone));
    if (index == 0)
        return {};
    return IPv6ToText(bytes.data()) + "%" + std::to_string(index);
}

void TIdStack::TextToAddress6(std::string_view text, std::uint8_t bytes[16], std::uint32_t& scope) {
    TIdIPv6Bytes parsed{};
    std::string_view zone;
    scope = 0;
    if (ParseIPv6Text(text, parsed, zone))
        scope = ParseDecimalZone(zone).value_or(0);
    std::memcpy(bytes, parsed.data(), parsed.size());
}

bool TIdStack::IsIPv6Address(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}

void TIdStack::CheckSocketResult(int result) const {
    if (result == Id_SOCKET_ERROR)
        ReportSocketError(LastSocketError());
}

void TIdStack::ReportSocketError(int number) const {
    throw EIdSocketError(number, SocketErrorMessage(number));
}

bool TIdStack::IsDottedQuad(std::string_view text) {
    if (TIdIPv4Bytes bytes; ReadPlainDottedQuad(text, bytes))
        return true;
    for (auto field : SplitFields(text)) {
        const auto value = ParseIntegerText(field);
        if (!value || *value < 0 || *value > 255)
            return false;
    }
    return true;
}

TIdIPv4Bytes TIdStack::TextToAddress(std::string_view text) {
    TIdIPv4Bytes bytes{};
    if (ReadPlainDottedQuad(text, bytes))
        return bytes;
    bytes = {};
    const auto fields = SplitFields(text);
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(ParseIntegerText(fields[i]).value_or(0) & 0xFF);
    return bytes;
}

// Digits by hand: to_chars into a pointer that moves across the four fields
// trips GCC 12's overflow check at -O3 (a false alarm that -Werror makes fatal).
std::string TIdStack::AddressToText(const std::uint8_t* bytes) {
    char text[15];
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text[n++] = '.';
        const unsigned value = bytes[i];
        if (value >= 100)
            text[n++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            text[n++] = static_cast<char>('0' + value / 10 % 10);
        text[n++] = static_cast<char>('0' + value % 10);
    }
    return std::string(text, n);
}

std::string TIdStack::SocketErrorMessage(int number) {
    const char* detail = "";
    for (const auto& entry : kErrorTexts) {
        if (entry.Number == number) {
            detail = entry.Text;
            break;
        }
    }
    char head[32];
    std::snprintf(head, sizeof head, "Socket Error # %d\r\n", number);
    return std::string(head) + detail;
}

} // namespace vandrel
