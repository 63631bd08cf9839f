#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vandrel {

// Operating-system socket handle; -1 stands for none.
using TIdSocket = std::intptr_t;
inline constexpr TIdSocket Id_INVALID_SOCKET = -1;
inline constexpr int Id_SOCKET_ERROR = -1;

// Constants in the Windows Sockets 1.1 numbering. Each backend translates
// them to its own where they differ, so shared code and tests speak one set.
inline constexpr int Id_PF_INET = 2;
inline constexpr int Id_SOCK_DGRAM = 2;
inline constexpr int Id_SOCK_RAW = 3;
inline constexpr int Id_IPPROTO_IP = 0;
inline constexpr int Id_IPPROTO_ICMP = 1;
inline constexpr int Id_IP_TTL = 7;
inline constexpr int Id_SD_SEND = 1;
// Options that Windows Sockets 1.1 lacks, numbered out of its range.
inline constexpr int Id_IP_RECVTTL = 0x7F01;
inline constexpr int Id_IP_RECVERR = 0x7F02;
// IPv6, which Windows Sockets 1.1 lacks: numbered as Windows Sockets 2 has
// them, and the two options only Linux has out of range as above.
inline constexpr int Id_PF_INET6 = 23;
inline constexpr int Id_IPPROTO_IPV6 = 41;
inline constexpr int Id_IPPROTO_ICMPV6 = 58;
inline constexpr int Id_IPV6_UNICAST_HOPS = 4;
inline constexpr int Id_IPV6_RECVHOPLIMIT = 0x7F03;
inline constexpr int Id_IPV6_RECVERR = 0x7F04;

inline constexpr int Id_WSAEACCES = 10013;
inline constexpr int Id_WSAEWOULDBLOCK = 10035;

inline constexpr int Id_WSAEMSGSIZE = 10040;
inline constexpr int Id_WSAHOST_NOT_FOUND = 11001;
inline constexpr int Id_WSATRY_AGAIN = 11002;
inline constexpr int Id_WSANO_RECOVERY = 11003;
inline constexpr int Id_WSANO_DATA = 11004;

// An IPv4 destination laid out as the 16-byte sockaddr_in of the wire API:
// family, port in network order, address in wire order, eight zero bytes.
struct TIdSockAddrIn {
    std::uint16_t Family = 0;
    std::uint8_t Port[2] = {};
    std::uint8_t Address[4] = {};
    std::uint8_t Zero[8] = {};
};
static_assert(sizeof(TIdSockAddrIn) == 16);

// An IPv6 destination: port in network order, address in wire order, and
// the zone (interface index) of a link-local address, 0 for none.
struct TIdSockAddrIn6 {
    std::uint8_t Port[2] = {};
    std::uint8_t Address[16] = {};
    std::uint32_t ScopeId = 0;
};

struct TIdTimeVal {
    std::int64_t Seconds = 0;
    std::int64_t Microseconds = 0;
};

enum class TIdStackStart { Started, CannotLoad, InitFailed };

// Work that goes on while a wait lasts (a window answering its desktop):
// true to wait on, false to end the wait at once.
using TIdWaitServer = std::function<bool()>;
// How long a served wait may go without serving, in milliseconds: less than
// a frame of a 60 Hz screen.
inline constexpr int kServeSliceMs = 10;
// What SelectServed gives when its server ended the wait.
inline constexpr int kSelectAbandoned = -2;

// A host lookup that carries what it needs with it, so that it can run on a
// thread of its own and finish there after its caller has gone on: the first
// address of name in family (Id_PF_INET: 4 bytes in wire order at address,
// Id_PF_INET6: 16). Returns 0, or the Windows Sockets number of the failure.
using TIdHostLookup =
    std::function<int(const std::string& name, int family, std::uint8_t* address)>;

// The longest ICMP echo request the engine sends, in bytes: as long as a
// request handed to a raw socket's keeper may be.
inline constexpr int kLongestEchoRequest = 52;

// Addresses below are an IPv4 socket's in their first 4 bytes, an IPv6
// socket's in all 16.

// What a receive on an ICMP datagram socket tells besides the message.
struct TIdDatagramInfo {
    std::uint8_t Source[16] = {};
    int Ttl = -1; // the datagram's time-to-live (hop limit); -1 when the system gave none
};

// An error that the system queued for an ICMP datagram socket.
struct TIdQueuedError {
    bool FromIcmp = false; // an ICMP (ICMPv6) message reported it
    std::uint8_t Type = 0; // its ICMP type and code
    std::uint8_t Code = 0;
    std::uint8_t Offender[16] = {};    // who sent the ICMP message
    std::uint8_t Destination[16] = {}; // where the failed datagram was going
    int Ttl = -1;                      // the ICMP message's time-to-live, -1 when none came
    // What the message told beside type and code: for fragmentation needed
    // (type 3, code 4) and for packet too big (ICMPv6 type 2) the next hop's
    // MTU; 0 when it told nothing.
    std::uint32_t Info = 0;
};

// The one seam between the socket services and the operating system. Every
// call the engine makes to the system goes through here, so a test can
// script any answer, any failure and any clock reading without root and
// without sleeping. The build picks the real implementation for the platform.
class ISocketApi {
public:
    virtual ~ISocketApi() = default;

    // Loading and starting the socket library, where the platform has one.
    virtual TIdStackStart Startup() = 0;
    virtual std::string LibraryName() const = 0;
    virtual void Cleanup() = 0;

    virtual TIdSocket Socket(int family, int type, int protocol) = 0;
    virtual int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) = 0;
    virtual int SendTo(TIdSocket s, const void* buffer, int length, int flags,
                       const TIdSockAddrIn& to) = 0;
    // Waits until s is readable; a null time-out waits without limit.
    // Returns what select would: 1 readable, 0 time-out, -1 failure.
    virtual int Select(TIdSocket s, const TIdTimeVal* timeout) = 0;
    // As Select, calling serve at least every kServeSliceMs while nothing is
    // readable; kSelectAbandoned once serve has returned false. A reply
    // still ends the wait the moment it arrives. By default in slices of
    // Select; a socket that is no system socket may do it its own way.
    virtual int SelectServed(TIdSocket s, const TIdTimeVal* timeout, const TIdWaitServer& serve);
    virtual int Recv(TIdSocket s, void* buffer, int length, int flags) = 0;
    // ICMP datagram sockets, and IPv6 ICMP sockets of either kind, which
    // deliver no IP header: one message with its sender and time-to-live
    // (hop limit); returns at once, -1 with 10035 when none waits.
    virtual int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) = 0;
    // ICMP datagram sockets: the oldest queued error and the start of the
    // datagram that caused it; returns at once, -1 when none is queued.
    virtual int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) = 0;
    // Asks the system to queue on the raw ICMP socket s, of family, only
    // what an echo exchange may read whose requests carry identifier (bytes
    // 4-5 as sent): echo replies with it, and ICMP errors. Others' traffic
    // then cannot fill the queue ahead of our answer; the engine still
    // checks all it reads. 0 when done; -1 where the system has no such
    // filter, which costs nothing but the queue's room. The last error stays.
    virtual int FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) {
        (void)s, (void)family, (void)identifier;
        return -1;
    }
    virtual int Shutdown(TIdSocket s, int how) = 0;
    virtual int CloseSocket(TIdSocket s) = 0;

    // First IPv4 address of a host name, in wire order. Returns 0, or the
    // Windows Sockets number of the failure (11001 to 11004 and the like).
    virtual int LookupHost(const std::string& name, std::uint8_t address[4]) = 0;

    // IPv6, where the system has it; a system without it refuses IPv6
    // sockets, and knows no IPv6 name and no interface.
    virtual int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                        const TIdSockAddrIn6& to) {
        (void)s, (void)buffer, (void)length, (void)flags, (void)to;
        return -1;
    }
    // First IPv6 address of a host name, in wire order: 0, or as LookupHost.
    virtual int LookupHost6(const std::string& name, std::uint8_t address[16]) {
        (void)name, (void)address;
        return Id_WSAHOST_NOT_FOUND;
    }
    // The lookups of LookupHost and LookupHost6 as a TIdHostLookup that
    // touches nothing of this object's, for a caller that must not block
    // while a name server answers. The empty function where there is none:
    // the caller then looks up on its own thread.
    virtual TIdHostLookup DetachedLookup() { return {}; }
    // The index of the network interface of that name, for a zone; 0 for none.
    virtual std::uint32_t InterfaceIndex(const std::string& name) {
        (void)name;
        return 0;
    }

    // The calling thread's last socket error, in Windows Sockets numbers.
    virtual int LastError() = 0;

    // Milliseconds from a fixed point, 32 bits wide, wrapping at 2^32.
    virtual std::uint32_t TickCount() = 0;
    // Microseconds from the same clock as TickCount's milliseconds, 64 bits
    // wide; 0 where the system gives none finer.
    virtual std::uint64_t MicrosecondCount() { return 0; }
    virtual std::uint32_t ProcessId() = 0;
};

// The platform's implementation, chosen by the build, with an ICMP datagram
// socket standing in for a raw one where the system refuses raw sockets,
// and on Linux, where it refuses both, the raw-socket helper's stand-ins.
ISocketApi& DefaultSocketApi();

} // namespace vandrel
