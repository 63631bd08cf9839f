// The IPv6 part of the Windows Sockets backend over a scripted ws2_32.dll:
// what reaches Windows Sockets 2 for each of the seam's calls, and how its
// answers come back. Wine refuses ICMPv6 sockets, so this is where the raw
// ICMPv6 path's calls are seen; wine.ipv6_sockets runs the same calls on
// UDP for real.

#include "Winsock2Ipv6.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vandrel::Id_INVALID_SOCKET;
using vandrel::Id_IPPROTO_ICMPV6;
using vandrel::Id_IPPROTO_IPV6;
using vandrel::Id_IPV6_RECVERR;
using vandrel::Id_IPV6_RECVHOPLIMIT;
using vandrel::Id_IPV6_UNICAST_HOPS;
using vandrel::Id_SOCK_RAW;
using vandrel::TIdDatagramInfo;
using vandrel::TIdSockAddrIn6;
using vandrel::TIdSocket;
using vandrel::TWinsock2Entries;
using vandrel::TWinsock2Ipv6;

const std::uint8_t kPeer[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const std::uint8_t kOther[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// The address the system sends from to kPeer.
const std::uint8_t kSource[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};

// What the scripted library was asked and what it answers; its entry points
// are plain functions, so they reach it through this one object.
struct ScriptedWinsock2 {
    int LastError = 0;
    std::vector<std::string> Calls;
    // socket
    SOCKET NextSocket = 0x104;
    int Family = 0, Type = 0, Protocol = 0;
    // setsockopt
    struct Option {
        int Level, Name, Value;
    };
    std::vector<Option> Options;
    // connect, getsockname, bind: the route's source
    int ConnectError = 0; // 0: the peer has a route
    SOCKET Connected = 0;
    std::vector<std::uint8_t> ConnectedTo;
    SOCKET Bound = 0;
    std::vector<std::uint8_t> BoundTo;
    // sendto
    std::vector<std::uint8_t> Sent;
    std::vector<std::uint8_t> To; // the socket address as handed over
    int Flags = -1;
    // select, WSAIoctl, WSARecvMsg
    int Ready = 1;
    DWORD IoctlCode = 0;
    GUID IoctlGuid{};
    std::vector<std::uint8_t> Message;
    std::uint8_t From[16] = {};
    std::vector<std::pair<int, int>> Control; // (type at level IPv6, value)
    int ReadError = 0;                        // 0: the read succeeds
    ULONG Room = 0;                           // the room the read was given
    // getaddrinfo
    int LookupResult = 0;
    std::string Looked;
    int HintFamily = -1;
    bool Freed = false;
    // interfaces: by name, by alias
    std::string Names, Aliases;
};
ScriptedWinsock2 ws2;

SOCKET WSAAPI Socket(int family, int type, int protocol) {
    ws2.Calls.push_back("socket");
    ws2.Family = family;
    ws2.Type = type;
    ws2.Protocol = protocol;
    return ws2.NextSocket;
}
int WSAAPI SetSockOpt(SOCKET, int level, int name, const char* value, int length) {
    ws2.Calls.push_back("setsockopt");
    int v = 0;
    std::memcpy(&v, value, std::min<std::size_t>(sizeof v, static_cast<std::size_t>(length)));
    ws2.Options.push_back({level, name, v});
    return 0;
}
int WSAAPI SendTo(SOCKET, const char* buffer, int length, int flags, const sockaddr* to,
                  int toLength) {
    ws2.Calls.push_back("sendto");
    ws2.Sent.assign(buffer, buffer + length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(to);
    ws2.To.assign(bytes, bytes + toLength);
    ws2.Flags = flags;
    return length;
}
int WSAAPI Connect(SOCKET s, const sockaddr* to, int length) {
    ws2.Calls.push_back("connect");
    ws2.Connected = s;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(to);
    ws2.ConnectedTo.assign(bytes, bytes + length);
    if (ws2.ConnectError == 0)
        return 0;
    ws2.LastError = ws2.ConnectError;
    return SOCKET_ERROR;
}
// What a datagram socket connected to kPeer (zone 7) is bound to.
int WSAAPI GetSockName(SOCKET, sockaddr* name, int* length) {
    ws2.Calls.push_back("getsockname");
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    source.sin6_port = 0xA1C3;
    std::memcpy(&source.sin6_addr, kSource, 16);
    source.sin6_scope_id = 7;
    EXPECT_GE(*length, static_cast<int>(sizeof source));
    std::memcpy(name, &source, sizeof source);
    *length = sizeof source;
    return 0;
}
int WSAAPI Bind(SOCKET s, const sockaddr* name, int length) {
    ws2.Calls.push_back("bind");
    ws2.Bound = s;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
    ws2.BoundTo.assign(bytes, bytes + length);
    return 0;
}
int WSAAPI Select(int, fd_set* readable, fd_set*, fd_set*, const timeval* timeout) {
    ws2.Calls.push_back("select");
    EXPECT_TRUE(timeout && timeout->tv_sec == 0 && timeout->tv_usec == 0); // a look, no wait
    EXPECT_EQ(readable->fd_count, 1u);
    return ws2.Ready;
}
INT WSAAPI RecvMsg(SOCKET, LPWSAMSG message, LPDWORD received, LPWSAOVERLAPPED,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
    ws2.Calls.push_back("WSARecvMsg");
    ws2.Room = message->lpBuffers[0].len;
    EXPECT_EQ(message->dwBufferCount, 1u);
    // The sender, as Windows writes it.
    EXPECT_GE(message->namelen, static_cast<INT>(sizeof(sockaddr_in6)));
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    std::memcpy(&from.sin6_addr, ws2.From, 16);
    std::memcpy(message->name, &from, sizeof from);
    message->namelen = sizeof from;
    // The control messages, each a header and an int, aligned as Windows
    // aligns them.
    ULONG used = 0;
    for (const auto& [type, value] : ws2.Control) {
        EXPECT_LE(used + WSA_CMSG_SPACE(sizeof(int)), message->Control.len);
        auto* header = reinterpret_cast<WSACMSGHDR*>(message->Control.buf + used);
        header->cmsg_len = WSA_CMSG_LEN(sizeof(int));
        header->cmsg_level = IPPROTO_IPV6;
        header->cmsg_type = type;
        std::memcpy(WSA_CMSG_DATA(header), &value, sizeof value);
        used += static_cast<ULONG>(WSA_CMSG_SPACE(sizeof(int)));
    }
    message->Control.len = used;
    const ULONG n = std::min<ULONG>(static_cast<ULONG>(ws2.Message.size()), ws2.Room);
    std::memcpy(message->lpBuffers[0].buf, ws2.Message.data(), n);
    *received = ws2.ReadError == 0 ? n : 0;
    if (ws2.ReadError != 0) {
        ws2.LastError = ws2.ReadError;
        return SOCKET_ERROR;
    }
    return 0;
}
int WSAAPI Ioctl(SOCKET, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                 LPDWORD returned, LPWSAOVERLAPPED, LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
    ws2.Calls.push_back("WSAIoctl");
    ws2.IoctlCode = code;
    EXPECT_EQ(inLength, sizeof(GUID));
    std::memcpy(&ws2.IoctlGuid, in, sizeof(GUID));
    const LPFN_WSARECVMSG fn = RecvMsg;
    EXPECT_EQ(outLength, sizeof fn);
    std::memcpy(out, &fn, sizeof fn);
    *returned = sizeof fn;
    return 0;
}
int WSAAPI CloseSocket(SOCKET) {
    ws2.Calls.push_back("closesocket");
    return 0;
}
// Two addresses, kPeer first, as a resolver lists them.
int WSAAPI GetAddrInfo(PCSTR name, PCSTR, const ADDRINFOA* hints, PADDRINFOA* result) {
    ws2.Looked = name;
    ws2.HintFamily = hints ? hints->ai_family : -1;
    if (ws2.LookupResult != 0)
        return ws2.LookupResult;
    static sockaddr_in6 addresses[2];
    static ADDRINFOA list[2];
    for (int i = 0; i < 2; ++i) {
        addresses[i] = {};
        addresses[i].sin6_family = AF_INET6;
        std::memcpy(&addresses[i].sin6_addr, i == 0 ? kPeer : kOther, 16);
        list[i] = {};
        list[i].ai_family = AF_INET6;
        list[i].ai_addrlen = sizeof addresses[i];
        list[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        list[i].ai_next = i == 0 ? &list[1] : nullptr;
    }
    *result = &list[0];
    return 0;
}
void WSAAPI FreeAddrInfo(PADDRINFOA) {
    ws2.Freed = true;
}
int WSAAPI GetLastErrorScripted() {
    return ws2.LastError;
}
void WSAAPI SetLastErrorScripted(int error) {
    ws2.LastError = error;
}
// "ethernet_2" is interface 2 by name; "vp0" interface 3 by alias.
NET_IFINDEX WINAPI NameToIndex(PCSTR name) {
    ws2.Names += std::string(name) + ";";
    SetLastError(ERROR_FILE_NOT_FOUND); // as a failed lookup may leave it
    return std::string(name) == "ethernet_2" ? 2 : 0;
}
NETIO_STATUS WINAPI AliasToLuid(const WCHAR* alias, NET_LUID* luid) {
    const std::wstring wide(alias);
    ws2.Aliases += std::string(wide.begin(), wide.end()) + ";";
    if (wide != L"vp0")
        return ERROR_INVALID_PARAMETER;
    luid->Value = 0x77;
    return NO_ERROR;
}
NETIO_STATUS WINAPI LuidToIndex(const NET_LUID* luid, NET_IFINDEX* index) {
    if (luid->Value != 0x77)
        return ERROR_FILE_NOT_FOUND;
    *index = 3;
    return NO_ERROR;
}

class Winsock2Ipv6Test : public ::testing::Test {
protected:
    void SetUp() override {
        ws2 = ScriptedWinsock2{};
        entries.Socket = Socket;
        entries.SetSockOpt = SetSockOpt;
        entries.SendTo = SendTo;
        entries.Select = Select;
        entries.Ioctl = Ioctl;
        entries.CloseSocket = CloseSocket;
        entries.Connect = Connect;
        entries.GetSockName = GetSockName;
        entries.Bind = Bind;
        entries.GetAddrInfo = GetAddrInfo;
        entries.FreeAddrInfo = FreeAddrInfo;
        entries.GetLastError = GetLastErrorScripted;
        entries.SetLastError = SetLastErrorScripted;
        entries.NameToIndex = NameToIndex;
        entries.AliasToLuid = AliasToLuid;
        entries.LuidToIndex = LuidToIndex;
    }

    TWinsock2Entries entries;
};

TEST_F(Winsock2Ipv6Test, ARawIcmpv6SocketItsOptionsAndItsEnd) {
    TWinsock2Ipv6 ipv6(entries);
    const TIdSocket s = ipv6.Socket(Id_SOCK_RAW, Id_IPPROTO_ICMPV6);
    ASSERT_EQ(s, 0x104);
    EXPECT_EQ(ws2.Family, AF_INET6);
    EXPECT_EQ(ws2.Type, SOCK_RAW);
    EXPECT_EQ(ws2.Protocol, IPPROTO_ICMPV6);
    EXPECT_TRUE(ipv6.Owns(s));
    EXPECT_FALSE(ipv6.Owns(0x108));

    // The hop limit as it is (Windows' number is the seam's); the wish for
    // each answer's hop limit as Windows' IPV6_HOPLIMIT; no error queue.
    const std::int32_t hops = 128, on = 1;
    EXPECT_EQ(ipv6.SetSockOpt(s, Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, &hops, 4), 0);
    EXPECT_EQ(ipv6.SetSockOpt(s, Id_IPPROTO_IPV6, Id_IPV6_RECVHOPLIMIT, &on, 4), 0);
    EXPECT_EQ(ipv6.SetSockOpt(s, Id_IPPROTO_IPV6, Id_IPV6_RECVERR, &on, 4), -1);
    EXPECT_EQ(ws2.LastError, WSAENOPROTOOPT);
    // After the room a raw socket opens with (below).
    ASSERT_EQ(ws2.Options.size(), 3u);
    EXPECT_EQ(ws2.Options[1].Level, IPPROTO_IPV6);
    EXPECT_EQ(ws2.Options[1].Name, IPV6_UNICAST_HOPS);
    EXPECT_EQ(ws2.Options[1].Value, 128);
    EXPECT_EQ(ws2.Options[2].Level, IPPROTO_IPV6);
    EXPECT_EQ(ws2.Options[2].Name, IPV6_HOPLIMIT);
    EXPECT_EQ(ws2.Options[2].Value, 1);

    EXPECT_EQ(ipv6.CloseSocket(s), 0);
    EXPECT_FALSE(ipv6.Owns(s));
    EXPECT_EQ(ws2.Calls.back(), "closesocket");
}

TEST_F(Winsock2Ipv6Test, SendsToTheIpv6SocketAddressWithItsZone) {
    TWinsock2Ipv6 ipv6(entries);
    const TIdSocket s = ipv6.Socket(Id_SOCK_RAW, Id_IPPROTO_ICMPV6);
    TIdSockAddrIn6 to;
    to.Port[0] = 0x12;
    to.Port[1] = 0x34;
    std::memcpy(to.Address, kPeer, 16);
    to.ScopeId = 7;
    const std::uint8_t request[52] = {128, 0, 0, 0, 0xBC, 0x0A, 7};
    EXPECT_EQ(ipv6.SendTo(s, request, 52, 0, to), 52);
    EXPECT_EQ(ws2.Sent, std::vector<std::uint8_t>(request, request + 52));
    EXPECT_EQ(ws2.Flags, 0);
    ASSERT_EQ(ws2.To.size(), sizeof(sockaddr_in6));
    sockaddr_in6 address;
    std::memcpy(&address, ws2.To.data(), sizeof address);
    EXPECT_EQ(address.sin6_family, AF_INET6);
    EXPECT_EQ(ws2.To[2], 0x12); // the port in network order
    EXPECT_EQ(ws2.To[3], 0x34);
    EXPECT_EQ(address.sin6_flowinfo, 0u);
    EXPECT_EQ(0, std::memcmp(&address.sin6_addr, kPeer, 16));
    EXPECT_EQ(address.sin6_scope_id, 7u);
}

// A raw socket receives every ICMPv6 message on the machine until it is
// bound: it opens with room for about one, and before its first request is
// bound to the address the system sends from to the peer, then given room.
// Where no route is found it stays unbound, with room, and the send goes
// ahead to fail or not as the system says; the last error is the send's.
TEST_F(Winsock2Ipv6Test, ARawSocketIsBoundToItsRoutesSourceBeforeItsFirstRequest) {
    TIdSockAddrIn6 to;
    std::memcpy(to.Address, kPeer, 16);
    to.ScopeId = 7;
    const std::uint8_t request[52] = {128};
    for (const bool routed : {true, false}) {
        SCOPED_TRACE(routed ? "routed" : "no route");
        ws2 = ScriptedWinsock2{};
        ws2.ConnectError = routed ? 0 : WSAENETUNREACH;
        TWinsock2Ipv6 ipv6(entries);
        const TIdSocket s = ipv6.Socket(Id_SOCK_RAW, Id_IPPROTO_ICMPV6);
        ASSERT_EQ(ws2.Options.size(), 1u);
        EXPECT_EQ(ws2.Options[0].Level, SOL_SOCKET);
        EXPECT_EQ(ws2.Options[0].Name, SO_RCVBUF);
        EXPECT_LE(ws2.Options[0].Value, 2048);

        ws2.Calls.clear();
        ws2.NextSocket = 0x208; // the datagram socket that learns the route
        ws2.LastError = 42;
        ASSERT_EQ(ipv6.SendTo(s, request, 52, 0, to), 52);
        const std::vector<std::string> bound = {
            "socket", "connect", "getsockname", "closesocket", "bind", "setsockopt", "sendto"};
        const std::vector<std::string> unbound = {"socket", "connect", "closesocket", "setsockopt",
                                                  "sendto"};
        EXPECT_EQ(ws2.Calls, routed ? bound : unbound);
        EXPECT_EQ(ws2.LastError, 42);
        EXPECT_EQ(ws2.Type, SOCK_DGRAM);
        EXPECT_EQ(ws2.Connected, 0x208u);
        sockaddr_in6 peer{};
        ASSERT_EQ(ws2.ConnectedTo.size(), sizeof peer);
        std::memcpy(&peer, ws2.ConnectedTo.data(), sizeof peer);
        EXPECT_EQ(0, std::memcmp(&peer.sin6_addr, kPeer, 16));
        EXPECT_EQ(peer.sin6_scope_id, 7u);
        EXPECT_NE(peer.sin6_port, 0); // a datagram socket connects to a port
        ASSERT_EQ(ws2.Options.size(), 2u);
        EXPECT_EQ(ws2.Options[1].Name, SO_RCVBUF);
        EXPECT_GE(ws2.Options[1].Value, 1 << 20);
        if (routed) {
            EXPECT_EQ(ws2.Bound, static_cast<SOCKET>(s));
            sockaddr_in6 source{};
            ASSERT_EQ(ws2.BoundTo.size(), sizeof source);
            std::memcpy(&source, ws2.BoundTo.data(), sizeof source);
            EXPECT_EQ(source.sin6_family, AF_INET6);
            EXPECT_EQ(0, std::memcmp(&source.sin6_addr, kSource, 16));
            EXPECT_EQ(source.sin6_scope_id, 7u);
            EXPECT_EQ(source.sin6_port, 0);
        }

        // Once: the socket's later requests go straight out.
        ws2.Calls.clear();
        ASSERT_EQ(ipv6.SendTo(s, request, 52, 0, to), 52);
        EXPECT_EQ(ws2.Calls, std::vector<std::string>{"sendto"});
    }

    // Other sockets are left as they open.
    ws2 = ScriptedWinsock2{};
    TWinsock2Ipv6 ipv6(entries);
    const TIdSocket s = ipv6.Socket(SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_EQ(ipv6.SendTo(s, request, 52, 0, to), 52);
    EXPECT_EQ(ws2.Calls, (std::vector<std::string>{"socket", "sendto"}));
    EXPECT_TRUE(ws2.Options.empty());
}

TEST_F(Winsock2Ipv6Test, AReadGivesTheMessageItsSenderAndItsHopLimit) {
    TWinsock2Ipv6 ipv6(entries);
    const TIdSocket s = ipv6.Socket(Id_SOCK_RAW, Id_IPPROTO_ICMPV6);
    ws2.Message = {129, 0, 0x11, 0x22, 0xBC, 0x0A, 7, 0, 100};
    std::memcpy(ws2.From, kPeer, 16);
    const struct {
        std::vector<std::pair<int, int>> Control;
        int Ttl;
    } rows[] = {
        {{{IPV6_HOPLIMIT, 63}}, 63},
        {{{IPV6_PKTINFO, 5}, {IPV6_HOPLIMIT, 64}}, 64}, // behind another
        {{}, -1},                                       // none given
        {{{IPV6_PKTINFO, 5}}, -1},
    };
    for (const auto& row : rows) {
        ws2.Control = row.Control;
        std::uint8_t buffer[64] = {};
        TIdDatagramInfo info;
        ASSERT_EQ(ipv6.RecvMessage(s, buffer, sizeof buffer, info), 9);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 9), ws2.Message);
        EXPECT_EQ(0, std::memcmp(info.Source, kPeer, 16));
        EXPECT_EQ(info.Ttl, row.Ttl);
        EXPECT_EQ(ws2.Room, 64u);
    }
    // WSARecvMsg is asked for once, by its own identifier.
    EXPECT_EQ(std::count(ws2.Calls.begin(), ws2.Calls.end(), "WSAIoctl"), 1);
    EXPECT_EQ(ws2.IoctlCode, static_cast<DWORD>(SIO_GET_EXTENSION_FUNCTION_POINTER));
    const GUID recvMsg = WSAID_WSARECVMSG;
    EXPECT_EQ(0, std::memcmp(&ws2.IoctlGuid, &recvMsg, sizeof recvMsg));
}

// Windows reads without waiting only on a socket made so for good; the seam
// asks for a read that returns at once.
TEST_F(Winsock2Ipv6Test, AReadWithNothingWaitingFailsAtOnceAndOthersAsTheSystemSays) {
    TWinsock2Ipv6 ipv6(entries);
    const TIdSocket s = ipv6.Socket(Id_SOCK_RAW, Id_IPPROTO_ICMPV6);
    std::uint8_t buffer[64];
    TIdDatagramInfo info;
    ws2.Ready = 0;
    ws2.Calls.clear();
    EXPECT_EQ(ipv6.RecvMessage(s, buffer, sizeof buffer, info), -1);
    EXPECT_EQ(ws2.LastError, 10035);
    EXPECT_EQ(ws2.Calls, std::vector<std::string>{"select"}); // nothing read

    ws2.Ready = 1;
    ws2.ReadError = WSAECONNRESET;
    EXPECT_EQ(ipv6.RecvMessage(s, buffer, sizeof buffer, info), -1);
    EXPECT_EQ(ws2.LastError, WSAECONNRESET);

    // A message longer than the room is cut to it, as Linux cuts it.
    ws2.ReadError = WSAEMSGSIZE;
    ws2.Message.assign(100, 0x45);
    ws2.Control = {{IPV6_HOPLIMIT, 9}};
    ASSERT_EQ(ipv6.RecvMessage(s, buffer, 16, info), 16);
    EXPECT_EQ(buffer[15], 0x45);
    EXPECT_EQ(info.Ttl, 9);
}

TEST_F(Winsock2Ipv6Test, ALookupAsksForIpv6AndTakesTheFirstAddress) {
    TWinsock2Ipv6 ipv6(entries);
    std::uint8_t address[16] = {};
    EXPECT_EQ(ipv6.LookupHost("v6only.test", address), 0);
    EXPECT_EQ(ws2.Looked, "v6only.test");
    EXPECT_EQ(ws2.HintFamily, AF_INET6);
    EXPECT_EQ(0, std::memcmp(address, kPeer, 16));
    EXPECT_TRUE(ws2.Freed);

    // Windows' getaddrinfo fails with Windows Sockets numbers: as they are.
    for (const int error : {WSAHOST_NOT_FOUND, WSANO_DATA, WSATRY_AGAIN, WSANO_RECOVERY}) {
        ws2 = ScriptedWinsock2{};
        ws2.LookupResult = error;
        std::uint8_t untouched[16] = {};
        EXPECT_EQ(ipv6.LookupHost("nosuch.test", untouched), error);
        EXPECT_FALSE(ws2.Freed);
    }
}

TEST_F(Winsock2Ipv6Test, AnInterfaceByItsNameElseByItsAlias) {
    TWinsock2Ipv6 ipv6(entries);
    const struct {
        const char* Name;
        std::uint32_t Index;
    } rows[] = {{"ethernet_2", 2}, {"vp0", 3}, {"nosuch0", 0}};
    for (const auto& row : rows) {
        SetLastError(10054);
        EXPECT_EQ(ipv6.InterfaceIndex(row.Name), row.Index) << row.Name;
        EXPECT_EQ(GetLastError(), 10054u) << row.Name; // not finding one is no error
    }
    EXPECT_EQ(ws2.Names, "ethernet_2;vp0;nosuch0;");
    EXPECT_EQ(ws2.Aliases, "vp0;nosuch0;"); // only where the name is none
}

} // namespace
