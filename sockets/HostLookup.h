#pragma once

#include "IdSocketApi.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vandrel {

// What looking a host name up found.
struct TIdLookupResult {
    int Error = 0; // 0, or the Windows Sockets number of the IPv4 lookup's failure
    bool V6 = false;
    std::array<std::uint8_t, 16> Address{}; // wire order; an IPv4 address in the first 4
};

// The first IPv4 address of name, or where it has none its first IPv6
// address; where it has neither, the IPv4 lookup's answer is the one to
// report.
TIdLookupResult LookUpName(const std::string& name, const TIdHostLookup& lookup);

// The same on a thread of its own, while the calling thread calls serve at
// least every kServeSliceMs until the lookup is done. Empty once serve has
// returned false: the lookup is then left to finish on its own thread, which
// holds nothing but its own copies of name and lookup, and what it finds is
// dropped. Where no thread can be had, the lookup runs on the calling thread.
std::optional<TIdLookupResult> LookUpNameServed(const std::string& name, TIdHostLookup lookup,
                                                const TIdWaitServer& serve);

} // namespace vandrel
