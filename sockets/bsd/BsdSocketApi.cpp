// The operating-system seam over BSD sockets (Linux and the BSDs).

#include "EchoAnswerFilter.h"
#include "IcmpDatagramAsRaw.h"
#include "IdSocketApi.h"
#include "ReservedNames.h"
#include "WsaErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel {

namespace {

int NativeLevel(int level) {
    switch (level) {
    case Id_IPPROTO_IP:
        return IPPROTO_IP;
    case Id_IPPROTO_IPV6:
        return IPPROTO_IPV6;
    default:
        return level;
    }
}

int NativeOption(int level, int option) {
    if (level == Id_IPPROTO_IPV6) {
        switch (option) {
        case Id_IPV6_UNICAST_HOPS:
            return IPV6_UNICAST_HOPS;
        case Id_IPV6_RECVHOPLIMIT:
            return IPV6_RECVHOPLIMIT;
        case Id_IPV6_RECVERR:
            return IPV6_RECVERR;
        default:
            return option;
        }
    }
    if (level != Id_IPPROTO_IP)
        return option;
    switch (option) {
    case Id_IP_TTL:
        return IP_TTL;
    case Id_IP_RECVTTL:
        return IP_RECVTTL;
    case Id_IP_RECVERR:
        return IP_RECVERR;
    default:
        return option;
    }
}

int NativeFamily(int family) {
    switch (family) {
    case Id_PF_INET:
        return AF_INET;
    case Id_PF_INET6:
        return AF_INET6;
    default:
        return family;
    }
}

int NativeType(int type) {
    switch (type) {
    case Id_SOCK_RAW:
        return SOCK_RAW;
    case Id_SOCK_DGRAM:
        return SOCK_DGRAM;
    default:
        return type;
    }
}

// An address of either family into 16 bytes: IPv4 into the first 4.
void CopyAddress(std::uint8_t* to, const sockaddr_storage& from) {
    if (from.ss_family == AF_INET6)
        std::memcpy(to, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, 16);
    else if (from.ss_family == AF_INET)
        std::memcpy(to, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, 4);
}

// Room for every control message an ICMP datagram socket sends with
// IP_RECVTTL and IP_RECVERR (or their IPv6 kin) on: the time-to-live comes
// ahead of the extended error, and a buffer without room for both cuts the
// error short.
struct ControlBuffer {
    alignas(cmsghdr) char Bytes[CMSG_SPACE(sizeof(int)) +
                                CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6)) + 64];
};

msghdr MessageHeader(sockaddr_storage& name, iovec& part, ControlBuffer& control) {
    msghdr message{};
    message.msg_name = &name;
    message.msg_namelen = sizeof name;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.Bytes;
    message.msg_controllen = sizeof control.Bytes;
    return message;
}

int TtlOf(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        const bool isTtl = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                           (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT);
        if (isTtl && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            return ttl;
        }
    }
    return -1;
}

// getpid is a system call (glibc stopped caching it), and every exchange
// asks for the identifier; a child of fork has a new one, so the handler that
// fork runs in the child forgets it. Children made without fork's handlers
// (_Fork, a bare clone) would send the parent's identifier, which the echo
// client does not check on the answer anyway. 0 means "not read yet": no
// user process has that id.
std::atomic<std::uint32_t> cachedProcessId{0};

void ForgetProcessId() {
    cachedProcessId.store(0, std::memory_order_relaxed);
}

// An ICMP datagram socket writes its bound port into the identifier of every
// echo request it sends (Linux: the port's two bytes as they stand in
// sin_port, which the reply brings back), whatever the request carried. Bound
// to the request's own identifier, the low 16 bits of the process id least
// significant byte first, it sends what a raw socket would. Identifier 0
// cannot be asked for: port 0 means "any".
//
// Such sockets may share a port by default, and an answer then reaches only
// one of them: another program's, or ours of a process whose id has the same
// low 16 bits. Without address reuse the port is ours alone, and a port that
// another socket holds is refused; the system then picks a free one at the
// first send, as it would unbound, and that is no failure of the exchange.
void BindEchoIdentifier(int s, bool v6, std::uint32_t processId) {
    const int saved = errno; // a refusal here is nobody's last error
    const int exclusive = 0;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &exclusive, sizeof exclusive);
    const std::uint8_t identifier[2] = {static_cast<std::uint8_t>(processId & 0xFF),
                                        static_cast<std::uint8_t>((processId >> 8) & 0xFF)};
    if (v6) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_any;
        std::memcpy(&local.sin6_port, identifier, 2);
        ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    } else {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        std::memcpy(&local.sin_port, identifier, 2);
        ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    errno = saved;
}

// The first address of name in family, as the seam's LookupHost and
// LookupHost6 give it.
int LookUpHost(const std::string& name, int family, std::uint8_t* address) {
    if (IsNeverFound(name))
        return Id_WSAHOST_NOT_FOUND;
    const bool v6 = family == Id_PF_INET6;
    addrinfo hints{};
    hints.ai_family = v6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0)
        return WsaErrorFromLookup(result, errno);
    if (v6)
        std::memcpy(address, &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr, 16);
    else
        std::memcpy(address, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    ::freeaddrinfo(found);
    return 0;
}

class TIdBsdSocketApi final : public ISocketApi {
public:
    TIdBsdSocketApi() { ::pthread_atfork(nullptr, nullptr, ForgetProcessId); }

    TIdStackStart Startup() override { return TIdStackStart::Started; }
    std::string LibraryName() const override { return "libc"; }
    void Cleanup() override {}

    TIdSocket Socket(int family, int type, int protocol) override {
        // Programs this one starts must not inherit its sockets.
        const int s = ::socket(NativeFamily(family), NativeType(type) | SOCK_CLOEXEC, protocol);
        if (s < 0)
            return Id_INVALID_SOCKET;
        if (type == Id_SOCK_DGRAM && ((family == Id_PF_INET && protocol == Id_IPPROTO_ICMP) ||
                                      (family == Id_PF_INET6 && protocol == Id_IPPROTO_ICMPV6)))
            BindEchoIdentifier(s, family == Id_PF_INET6, ProcessId());
        return s;
    }

    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override {
        return ::setsockopt(static_cast<int>(s), NativeLevel(level), NativeOption(level, option),
                            value, static_cast<socklen_t>(length));
    }

    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_port, to.Port, 2);
        std::memcpy(&address.sin_addr, to.Address, 4);
        const ssize_t sent =
            ::sendto(static_cast<int>(s), buffer, static_cast<size_t>(length), flags,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return static_cast<int>(sent);
    }

    // poll rather than select: the same answer for one socket, without the
    // fd_set limit that would corrupt memory for a descriptor above 1023.
    int Select(TIdSocket s, const TIdTimeVal* timeout) override {
        pollfd entry{static_cast<int>(s), POLLIN, 0};
        timespec wait{};
        if (timeout) {
            wait.tv_sec = static_cast<time_t>(timeout->Seconds);
            wait.tv_nsec = static_cast<long>(timeout->Microseconds * 1000);
            if (wait.tv_sec < 0 || wait.tv_nsec < 0 || wait.tv_nsec >= 1000000000L) {
                errno = EINVAL; // as select refuses a negative time value
                return -1;
            }
        }
        const int ready = ::ppoll(&entry, 1, timeout ? &wait : nullptr, nullptr);
        if (ready > 0 && (entry.revents & POLLNVAL)) {
            errno = EBADF;
            return -1;
        }
        return ready;
    }

    int Recv(TIdSocket s, void* buffer, int length, int flags) override {
        return static_cast<int>(
            ::recv(static_cast<int>(s), buffer, static_cast<size_t>(length), flags));
    }

    int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                const TIdSockAddrIn6& to) override {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        std::memcpy(&address.sin6_port, to.Port, 2);
        std::memcpy(&address.sin6_addr, to.Address, 16);
        address.sin6_scope_id = to.ScopeId;
        const ssize_t sent =
            ::sendto(static_cast<int>(s), buffer, static_cast<size_t>(length), flags,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return static_cast<int>(sent);
    }

    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override {
        sockaddr_storage from{};
        ControlBuffer control;
        iovec part{buffer, static_cast<size_t>(length)};
        msghdr message = MessageHeader(from, part, control);
        const ssize_t n = ::recvmsg(static_cast<int>(s), &message, MSG_DONTWAIT);
        if (n < 0)
            return -1;
        CopyAddress(info.Source, from);
        info.Ttl = TtlOf(message);
        return static_cast<int>(n);
    }

    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override {
        sockaddr_storage destination{};
        ControlBuffer control;
        iovec part{buffer, static_cast<size_t>(length)};
        msghdr message = MessageHeader(destination, part, control);
        const ssize_t n = ::recvmsg(static_cast<int>(s), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0)
            return -1;
        CopyAddress(error.Destination, destination);
        error.Ttl = TtlOf(message);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
            const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
            if (!(v4 || v6) || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            sock_extended_err extended{};
            std::memcpy(&extended, CMSG_DATA(c), sizeof extended);
            error.FromIcmp = extended.ee_origin == (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP);
            error.Type = extended.ee_type;
            error.Code = extended.ee_code;
            error.Info = extended.ee_info;
            // The offender's address follows the extended error, when it came.
            const std::size_t room = c->cmsg_len - CMSG_LEN(sizeof extended);
            sockaddr_storage offender{};
            std::memcpy(&offender, CMSG_DATA(c) + sizeof extended,
                        std::min(room, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)));
            if (room >= sizeof(sockaddr_in) && offender.ss_family == (v6 ? AF_INET6 : AF_INET))
                CopyAddress(error.Offender, offender);
        }
        return static_cast<int>(n);
    }

    // The filters are built (and loaded) once for an identifier, and
    // attached to each socket.
    int FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) override {
        const bool v6 = family == Id_PF_INET6;
        const int saved = errno;
        int done = -1;
        {
            std::lock_guard<std::mutex> lock(filtersLock_);
            auto& filter = v6 ? filterV6_ : filterV4_;
            auto& builtFor = v6 ? filterV6For_ : filterV4For_;
            const auto id = static_cast<std::uint16_t>(identifier[0] << 8 | identifier[1]);
            if (!filter || builtFor != id) {
                filter = std::make_unique<TEchoAnswerFilter>(v6, identifier);
                builtFor = id;
            }
            done = filter->Attach(static_cast<int>(s), true);
        }
        errno = saved;
        return done == 0 ? 0 : -1;
    }

    int Shutdown(TIdSocket s, int how) override {
        return ::shutdown(static_cast<int>(s), how == Id_SD_SEND ? SHUT_WR : how);
    }

    int CloseSocket(TIdSocket s) override { return ::close(static_cast<int>(s)); }

    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        return LookUpHost(name, Id_PF_INET, address);
    }

    int LookupHost6(const std::string& name, std::uint8_t address[16]) override {
        return LookUpHost(name, Id_PF_INET6, address);
    }

    // getaddrinfo keeps nothing of ours; the number comes back as a result,
    // not through the thread's errno.
    TIdHostLookup DetachedLookup() override { return LookUpHost; }

    std::uint32_t InterfaceIndex(const std::string& name) override {
        const int saved = errno; // not finding one is nobody's last error
        const unsigned index = ::if_nametoindex(name.c_str());
        errno = saved;
        return index;
    }

    int LastError() override { return WsaErrorFromErrno(errno); }

    std::uint32_t TickCount() override {
        return static_cast<std::uint32_t>(MicrosecondCount() / 1000u);
    }

    std::uint64_t MicrosecondCount() override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    }

    std::uint32_t ProcessId() override {
        std::uint32_t id = cachedProcessId.load(std::memory_order_relaxed);
        if (id == 0) {
            id = static_cast<std::uint32_t>(::getpid());
            cachedProcessId.store(id, std::memory_order_relaxed);
        }
        return id;
    }

private:
    std::mutex filtersLock_;
    std::unique_ptr<TEchoAnswerFilter> filterV4_, filterV6_;
    std::uint16_t filterV4For_ = 0, filterV6For_ = 0;
};

} // namespace

// Never destroyed, so that it outlives every component and stack that uses
// it, also those still alive during static destruction.
ISocketApi& SystemSocketApi() {
    static auto* api = new TIdBsdSocketApi;
    return *api;
}

} // namespace vandrel
