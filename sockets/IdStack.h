#pragma once

#include "IdException.h"
#include "IdSocketApi.h"

#include <array>
#include <cstdint>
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
    std::string LookupHostAddress(const std::string& text) const;
    void CheckSocketResult(int result) const;
    [[noreturn]] void ReportSocketError(int number) const;

    static bool IsDottedQuad(std::string_view text);
    static TIdIPv4Bytes TextToAddress(std::string_view text);
    static std::string AddressToText(const std::uint8_t* bytes);
    static std::string SocketErrorMessage(int number);

private:
    ISocketApi& api_;
};

} // namespace vandrel
