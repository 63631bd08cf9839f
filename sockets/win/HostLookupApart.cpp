/*
 * Resolves a host name to one IPv4 or IPv6 address, using a socket library that is loaded,
 * started, cleaned up and freed within the same call. LookUpHostApart chooses the library by
 * family and hands its entry points to LookUpIpv4 or LookUpIpv6 between startup and cleanup. Each
 * gives 0 with the address written, or an error number with the address untouched.
 */
#include "HostLookupApart.h"

#include "ReservedNames.h"

#include <cstring>
// After the system headers, whose order Windows Sockets 2 needs.
#include "LibraryEntry.h"

namespace vandrel {

namespace {

constexpr WORD kVersion11 = 0x0101;
constexpr WORD kVersion22 = 0x0202;
constexpr int kWsaHostNotFound = 11001;

using TStartupFn = int(PASCAL*)(WORD, LPWSADATA);
using TCleanupFn = int(PASCAL*)();

} // namespace

int LookUpIpv4(TGetHostByNameFn gethostbyname, TWsaGetLastErrorFn getLastError,
               const std::string& name, std::uint8_t address[4]) {
    if (!gethostbyname || IsNeverFound(name))
        return kWsaHostNotFound;
    const hostent* host = gethostbyname(name.c_str());
    // The error number is read at once, before another library call, such as the caller's cleanup,
    // can change it.
    if (!host)
        return getLastError ? getLastError() : kWsaHostNotFound;
    if (host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list[0])
        return kWsaHostNotFound;
    // The hostent is the library's own memory, so the bytes are copied out before the caller
    // unloads it.
    std::memcpy(address, host->h_addr_list[0], 4);
    return 0;
}

int LookUpIpv6(const TWinsock2Entries& entries, const std::string& name, std::uint8_t address[16]) {
    // FreeAddrInfo is required up front, since a list obtained without it could not be released.
    if (!entries.GetAddrInfo || !entries.FreeAddrInfo || IsNeverFound(name))
        return kWsaHostNotFound;
    ADDRINFOA hints{};
    hints.ai_family = AF_INET6;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOA* found = nullptr;
    // Windows' getaddrinfo fails with Windows Sockets numbers (11001 for a
    // name it does not know) as they are.
    const int result = entries.GetAddrInfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0)
        return result;
    int error = kWsaHostNotFound;
    if (found && found->ai_family == AF_INET6 && found->ai_addr &&
        found->ai_addrlen >= sizeof(sockaddr_in6)) {
        std::memcpy(address, &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr, 16);
        error = 0;
    }
    if (found)
        entries.FreeAddrInfo(found);
    return error;
}

int LookUpHostApart(const std::string& name, int family, std::uint8_t* address) {
    if (IsNeverFound(name))
        return kWsaHostNotFound;
    // Stays 11001 if the library cannot be loaded or started, just as for an unknown name.
    int error = kWsaHostNotFound;
    // Here address must have room for 16 bytes; any other family takes the IPv4 path and writes 4.
    if (family == Id_PF_INET6) {
        TWinsock2Entries entries;
        const HMODULE library = LoadWinsock2(entries);
        if (!library)
            return error;
        WSADATA description{};
        if (entries.Startup && entries.Startup(kVersion22, &description) == 0) {
            error = LookUpIpv6(entries, name, address);
            if (entries.Cleanup)
                entries.Cleanup();
        }
        FreeLibrary(library);
        return error;
    }
    const HMODULE library = LoadLibraryA("wsock32.dll");
    if (!library)
        return error;
    const auto startup = LibraryEntry<TStartupFn>(library, "WSAStartup");
    const auto cleanup = LibraryEntry<TCleanupFn>(library, "WSACleanup");
    WSADATA description{};
    if (startup && startup(kVersion11, &description) == 0) {
        error =
            LookUpIpv4(LibraryEntry<TGetHostByNameFn>(library, "gethostbyname"),
                       LibraryEntry<TWsaGetLastErrorFn>(library, "WSAGetLastError"), name, address);
        // Cleanup balances a successful startup only, and must run while the library is still
        // loaded.
        if (cleanup)
            cleanup();
    }
    FreeLibrary(library);
    return error;
}

} // namespace vandrel
