#pragma once

#include "IdSocketApi.h"
#include "RouteSource.h"

// Windows Sockets 2 ahead of windows.h, whose own include of Windows Sockets
// 1.1 it then leaves out.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mswsock.h>
#include <windows.h>

#include <iphlpapi.h>

#include <string>
#include <vector>

namespace vandrel {

// The entry points of ws2_32.dll that IPv6 needs, which wsock32.dll (Windows
// Sockets 1.1) lacks, and iphlpapi.dll's for the names of interfaces.
struct TWinsock2Entries {
    int(WSAAPI* Startup)(WORD, LPWSADATA) = nullptr;
    int(WSAAPI* Cleanup)() = nullptr;
    SOCKET(WSAAPI* Socket)(int, int, int) = nullptr;
    int(WSAAPI* SetSockOpt)(SOCKET, int, int, const char*, int) = nullptr;
    int(WSAAPI* SendTo)(SOCKET, const char*, int, int, const sockaddr*, int) = nullptr;
    int(WSAAPI* Select)(int, fd_set*, fd_set*, fd_set*, const timeval*) = nullptr;
    // Only to ask for WSARecvMsg, which is no export of the library.
    int(WSAAPI* Ioctl)(SOCKET, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPWSAOVERLAPPED,
                       LPWSAOVERLAPPED_COMPLETION_ROUTINE) = nullptr;
    int(WSAAPI* CloseSocket)(SOCKET) = nullptr;
    int(WSAAPI* Connect)(SOCKET, const sockaddr*, int) = nullptr;
    int(WSAAPI* GetSockName)(SOCKET, sockaddr*, int*) = nullptr;
    int(WSAAPI* Bind)(SOCKET, const sockaddr*, int) = nullptr;
    int(WSAAPI* GetAddrInfo)(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA*) = nullptr;
    void(WSAAPI* FreeAddrInfo)(PADDRINFOA) = nullptr;
    int(WSAAPI* GetLastError)() = nullptr;
    void(WSAAPI* SetLastError)(int) = nullptr;
    // iphlpapi.dll: an interface by its name ("ethernet_32768") and by its
    // alias ("Ethernet"; under Wine the Linux name, "eth0").
    NET_IFINDEX(WINAPI* NameToIndex)(PCSTR) = nullptr;
    NETIO_STATUS(WINAPI* AliasToLuid)(const WCHAR*, NET_LUID*) = nullptr;
    NETIO_STATUS(WINAPI* LuidToIndex)(const NET_LUID*, NET_IFINDEX*) = nullptr;
};

// Loads ws2_32.dll and looks its entry points up by name; null when it
// cannot be loaded. Starting it is the caller's.
HMODULE LoadWinsock2(TWinsock2Entries& entries);
// Loads iphlpapi.dll for the interface names; null when it cannot be loaded.
HMODULE LoadInterfaceNames(TWinsock2Entries& entries);

// The IPv6 part of the Windows Sockets backend, over Windows Sockets 2: its
// sockets (raw ICMPv6 ones for administrators), their options in the seam's
// numbering, sends to IPv6 socket addresses, reads with sender and hop
// limit, lookups of IPv6 addresses and the indexes of interfaces for zones.
// A socket opened here is an ordinary socket: Windows Sockets 1.1 waits on
// it, reads it and shuts it down as any other.
class TWinsock2Ipv6 {
public:
    // entries: a started library's.
    explicit TWinsock2Ipv6(const TWinsock2Entries& entries) : entries_(entries) {}

    bool Owns(TIdSocket s) const;
    TIdSocket Socket(int type, int protocol);
    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length);
    int SendTo(TIdSocket s, const void* buffer, int length, int flags, const TIdSockAddrIn6& to);
    // As the seam's RecvMessage: at once, -1 with 10035 when nothing waits.
    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info);
    int CloseSocket(TIdSocket s);
    // As the seam's LookupHost6 and InterfaceIndex.
    int LookupHost(const std::string& name, std::uint8_t address[16]);
    std::uint32_t InterfaceIndex(const std::string& name);

private:
    int Failed(int error);
    TRouteSourceEntries Route() const;

    TWinsock2Entries entries_;
    std::vector<TIdSocket> sockets_;
    // Raw sockets yet to send, to be bound to their route's source.
    std::vector<TIdSocket> unboundRaw_;
    LPFN_WSARECVMSG recvMsg_ = nullptr;
};

} // namespace vandrel
