#pragma once

#include "HostLookup.h"
#include "IdException.h"
#include "IdSocketApi.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

using TIdIPv4Bytes = std::array<std::uint8_t, 4>;

// The process-wide socket stack: host lookup, address texts and the socket
// error report, over the seam it was created with.
class TIdStack {
public:
    // Starts the socket library; raises when it cannot be loaded or started.
    explicit TIdStack(ISocketApi& api);
    ~TIdStack();
    TIdStack(const TIdStack&) = delete;
    TIdStack& operator=(const TIdStack&) = delete;

    ISocketApi& Api() const { return api_; }

    int LastSocketError() const;
    // The address to send to, as text: "LOCALHOST" and dotted quads as they
    // are, an IPv6 address as it is (a zone that names an interface as its
    // number), otherwise the
    // first IPv4 address of the name, or where it has none its first IPv6
    // address. Raises the IPv4 lookup's report when neither is found.
    std::string LookupHostAddress(const std::string& text) const;
    // The same, serving serve while a name is looked up: the lookup then
    // runs on a thread of its own where the seam gives one that can
    // (DetachedLookup). Empty once serve has ended the wait: no address,
    // and the lookup's late answer is dropped. Without serve, or without
    // such a lookup, as above.
    std::optional<std::string> LookupHostAddress(const std::string& text,
                                                 const TIdWaitServer& serve) const;
    // Whether an address text of LookupHostAddress's is an IPv6 one.
    static bool IsIPv6Address(std::string_view text);
    void CheckSocketResult(int result) const;
    [[noreturn]] void ReportSocketError(int number) const;

    static bool IsDottedQuad(std::string_view text);
    static TIdIPv4Bytes TextToAddress(std::string_view text);
    // An IPv6 address text of LookupHostAddress's: its 16 bytes and zone.
    static void TextToAddress6(std::string_view text, std::uint8_t bytes[16], std::uint32_t& scope);
    static std::string AddressToText(const std::uint8_t* bytes);
    static std::string SocketErrorMessage(int number);

private:
    std::optional<std::string> LiteralAddress(const std::string& text) const;
    std::string FoundAddress(const TIdLookupResult& found) const;
    TIdHostLookup SeamLookup() const;
    std::string IPv6LiteralAddress(const std::string& text) const;

    ISocketApi& api_;
};

} // namespace vandrel
