#include "RawSocketBroker.h"

#include "EchoAnswerFilter.h"
#include "IdSocketApi.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vandrel {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0; // no filter known: no helper either
#endif

// A raw socket that may write its own IP headers (or options) can send any
// packet at all; the program only ever sends echo requests. This filter
// refuses those options to the program and everything it loads (IPv4's
// header and options; IPv6's header and its extension headers), and
// io_uring, whose socket commands would pass the filter by. System calls of
// another ABI (32-bit, x32) are refused outright.
bool RestrictRawSocketOptions() {
    if (kAuditArch == 0)
        return false;
    constexpr std::uint32_t kDeny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
    constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
    constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);
    // The low halves of the level and option arguments (little-endian).
    constexpr std::uint32_t kLevel = offsetof(seccomp_data, args) + 1 * sizeof(std::uint64_t);
    constexpr std::uint32_t kOption = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    constexpr std::uint32_t kIpOptions[] = {IP_HDRINCL, IP_OPTIONS};
    constexpr std::uint32_t kIpv6Options[] = {
        IPV6_HDRINCL,     IPV6_HOPOPTS,     IPV6_RTHDR,     IPV6_DSTOPTS,       IPV6_RTHDRDSTOPTS,
        IPV6_2292HOPOPTS, IPV6_2292DSTOPTS, IPV6_2292RTHDR, IPV6_2292PKTOPTIONS};
    constexpr std::size_t kIpCount = std::size(kIpOptions);
    constexpr std::size_t kIpv6Count = std::size(kIpv6Options);

    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kDeny),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
#if defined(__x86_64__)
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1), // x32
        BPF_STMT(BPF_RET | BPF_K, kDeny),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setsockopt, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kAllow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kLevel),
        // To the IPv4 block (right behind the allow below), to the IPv6
        // block, to the deny at the end for the raw level (where Linux takes
        // IPV6_HDRINCL too, and nothing here has business), or allowed.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_IP, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_IPV6,
                 static_cast<std::uint8_t>(1 + 1 + 1 + kIpCount + 1), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_RAW,
                 static_cast<std::uint8_t>(1 + 1 + kIpCount + 1 + 1 + kIpv6Count + 1), 0),
        BPF_STMT(BPF_RET | BPF_K, kAllow),
    };
    // Each block: load the option, jump to the deny at the end on a match,
    // else allow. From option i of a block, the deny lies past the rest of
    // the block, its allow, and (for IPv4) the whole IPv6 block.
    const auto block = [&](const std::uint32_t* options, std::size_t count, std::size_t after) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOption));
        for (std::size_t i = 0; i < count; ++i)
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, options[i],
                                       static_cast<std::uint8_t>(count - i + after), 0));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    };
    block(kIpOptions, kIpCount, 1 + kIpv6Count + 1);
    block(kIpv6Options, kIpv6Count, 0);
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kDeny));

    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

bool ReadCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(const __user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

bool HoldsRawCapability() {
    __user_cap_data_struct data[2] = {};
    return ReadCapabilities(data) && (data[0].permitted & (1u << CAP_NET_RAW)) != 0;
}

// Keeps CAP_NET_RAW, in the effective set too, and nothing else.
bool KeepOnlyRawCapability() {
    __user_cap_data_struct data[2] = {};
    data[0].permitted = data[0].effective = 1u << CAP_NET_RAW;
    return SetCapabilities(data);
}

bool DropAllCapabilities() {
    const __user_cap_data_struct none[2] = {};
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return SetCapabilities(none);
}

// What a stand-in's send or read fails with when its helper is gone,
// stopped or silent: "Software caused connection abort." The exchanges after
// it go to the system, as without the capability.
constexpr int kHelperGone = ECONNABORTED;
// Room for the longest IP datagram.
constexpr std::size_t kLargestDatagram = 65535;
// How long the program waits for the helper's word about what it just
// asked (a socket, a send): local work that takes microseconds. A helper
// stopped, or silent, this long is given up.
constexpr int kHelperWaitMs = 1000;
// How long each side looks for the other's next word before it sleeps.
constexpr std::chrono::microseconds kHelperLookUs{100};
constexpr std::chrono::microseconds kProgramLookUs{50};

// Polls without sleeping for at most `span`; what poll gave last.
int PollBriefly(pollfd* entries, std::size_t count, std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    int ready = 0;
    while ((ready = ::poll(entries, count, 0)) == 0 && std::chrono::steady_clock::now() < until) {
    }
    return ready;
}

int Family(bool v6) {
    return v6 ? AF_INET6 : AF_INET;
}

// On the helper's channel: a protocol number, with the helper's end of a
// stand-in's pair passed beside it.
struct TStandInRequest {
    int Protocol = 0;
    iovec Part{&Protocol, sizeof Protocol};
    alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))] = {};
    msghdr Message{};

    TStandInRequest() {
        Message.msg_iov = &Part;
        Message.msg_iovlen = 1;
        Message.msg_control = Control;
        Message.msg_controllen = sizeof Control;
    }
    TStandInRequest(const TStandInRequest&) = delete;
    TStandInRequest& operator=(const TStandInRequest&) = delete;
};

// ---- The helper ----

class TRelay {
public:
    TRelay(int channel, const std::uint8_t identifier[2]) : channel_(channel) {
        std::memcpy(identifier_, identifier, 2);
    }

    [[noreturn]] void Serve() {
        std::vector<pollfd> polled;
        for (;;) {
            polled.clear();
            polled.push_back({channel_, POLLIN, 0});
            for (const bool v6 : {false, true})
                polled.push_back({raw_[v6], POLLIN, 0}); // -1 is passed over
            for (const auto& standIn : standIns_)
                polled.push_back({standIn.Fd, POLLIN, 0});
            // In a run the next request follows an answer within tens of
            // microseconds: looking a while before sleeping spares the
            // wake-up that would cost as much as the exchange itself.
            int ready = PollBriefly(polled.data(), polled.size(), kHelperLookUs);
            if (ready == 0)
                ready = ::poll(polled.data(), polled.size(), -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                _exit(0);
            }
            // The channel first: a stand-in is known before anything on it.
            if (polled[0].revents != 0)
                TakeStandIn();
            for (const bool v6 : {false, true})
                if (polled[1 + v6].revents & POLLIN)
                    Forward(v6);
            for (std::size_t i = 3; i < polled.size(); ++i)
                if (polled[i].revents != 0)
                    Serve(polled[i].fd);
            Forget();
        }
    }

private:
    struct TStandIn {
        int Fd = -1;
        bool V6 = false;
        bool Sent = false; // answers go only where a request has gone
        bool Gone = false;
    };

    // A request for a raw socket: its protocol, and the helper's end of the
    // stand-in's pair. Answered with 0 or an errno.
    void TakeStandIn() {
        TStandInRequest request;
        const ssize_t n = ::recvmsg(channel_, &request.Message, MSG_CMSG_CLOEXEC);
        if (n <= 0)
            _exit(0); // the program is gone
        const int protocol = request.Protocol;
        int fd = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&request.Message); c; c = CMSG_NXTHDR(&request.Message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        int error = EPERM;
        // Only what an echo exchange needs: ICMP over IPv4 or over IPv6.
        const bool v6 = protocol == IPPROTO_ICMPV6;
        if (n == sizeof protocol && fd >= 0 && IsStandInPair(fd) &&
            (protocol == IPPROTO_ICMP || v6))
            error = OpenRaw(v6);
        if (error == 0)
            standIns_.push_back({fd, v6, false, false});
        else if (fd >= 0)
            ::close(fd);
        if (::send(channel_, &error, sizeof error, MSG_NOSIGNAL) != sizeof error)
            _exit(0);
    }

    static bool IsStandInPair(int fd) {
        int type = 0;
        socklen_t length = sizeof type;
        return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
    }

    // One raw socket for each family, for the helper's life: filtered once
    // by the kernel for our identifier, so that others' traffic never fills
    // its queue.
    int OpenRaw(bool v6) {
        if (raw_[v6] >= 0)
            return 0;
        const int s = ::socket(Family(v6), SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                               v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        if (s < 0)
            return errno;
        if (v6) {
            const int on = 1;
            ::setsockopt(s, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        }
        filter_[v6] = std::make_unique<TEchoAnswerFilter>(v6, identifier_, false);
        filter_[v6]->Attach(s, true);
        raw_[v6] = s;
        ttl_[v6] = -1;
        return 0;
    }

    // Everything the raw socket holds, to each stand-in of its family that
    // has sent; one whose queue is full misses it, as a full socket would.
    void Forward(bool v6) {
        for (;;) {
            sockaddr_storage from{};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 2] = {};
            iovec part{buffer_.data(), buffer_.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(raw_[v6], &message, MSG_DONTWAIT);
            if (n < 0)
                return;
            TRelayHeader header;
            header.Kind = kDatagram;
            header.Result = static_cast<std::int32_t>(n);
            if (v6) {
                const auto& six = reinterpret_cast<const sockaddr_in6&>(from);
                std::memcpy(header.Address, &six.sin6_addr, 16);
                header.ScopeId = six.sin6_scope_id;
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
                        std::memcpy(&header.Ttl, CMSG_DATA(c), sizeof header.Ttl);
            } else {
                const auto& four = reinterpret_cast<const sockaddr_in&>(from);
                std::memcpy(header.Address, &four.sin_addr, 4);
            }
            for (auto& standIn : standIns_)
                if (standIn.V6 == v6 && standIn.Sent && !standIn.Gone)
                    Write(standIn, header, buffer_.data(), static_cast<std::size_t>(n));
        }
    }

    void Write(TStandIn& standIn, const TRelayHeader& header, const void* data,
               std::size_t length) {
        iovec parts[2] = {{const_cast<TRelayHeader*>(&header), sizeof header},
                          {const_cast<void*>(data), length}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = length > 0 ? 2 : 1;
        if (::sendmsg(standIn.Fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
            errno != ENOBUFS)
            standIn.Gone = true;
    }

    // A request on a stand-in, or its end.
    void Serve(int fd) {
        auto found = standIns_.begin();
        while (found != standIns_.end() && found->Fd != fd)
            ++found;
        if (found == standIns_.end())
            return;
        TRelayHeader header;
        iovec parts[2] = {{&header, sizeof header}, {request_.data(), request_.size()}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            found->Gone = true;
            return;
        }
        if (n < 0)
            return;
        const bool cut = (message.msg_flags & MSG_TRUNC) != 0;
        const std::size_t length = static_cast<std::size_t>(n) >= sizeof header
                                       ? static_cast<std::size_t>(n) - sizeof header
                                       : 0;
        TRelayHeader reply;
        reply.Kind = kSent;
        reply.Result =
            Send(*found, header, static_cast<std::size_t>(n) >= sizeof header && !cut, length);
        if (reply.Result >= 0)
            found->Sent = true;
        Write(*found, reply, nullptr, 0);
        if (reply.Result >= 0)
            Forward(found->V6);
    }

    // What a stand-in may send: an echo request (type 8, or 128 over IPv6;
    // code 0) with our identifier, no longer than the engine's, to one
    // unicast address; the time-to-live asked for within 1-255, or the
    // system's. Anything else is refused as a refused option is: EPERM.
    // Returns what sendto gave, or -errno.
    int Send(TStandIn& standIn, const TRelayHeader& header, bool whole, std::size_t length) {
        const bool v6 = standIn.V6;
        const std::uint8_t* request = request_.data();
        const bool echo = whole && header.Kind == kSend && length >= 8 &&
                          length <= static_cast<std::size_t>(kLongestEchoRequest) &&
                          request[0] == (v6 ? ICMP6_ECHO_REQUEST : 8) && request[1] == 0 &&
                          request[4] == identifier_[0] && request[5] == identifier_[1];
        const bool ttl = header.Ttl == -1 || (header.Ttl >= 1 && header.Ttl <= 255);
        const bool multicast = v6 ? header.Address[0] == 0xFF : (header.Address[0] & 0xF0) == 0xE0;
        if (!echo || !ttl || multicast)
            return -EPERM;
        if (ttl_[v6] != header.Ttl) {
            const int value = header.Ttl;
            if (::setsockopt(raw_[v6], v6 ? IPPROTO_IPV6 : IPPROTO_IP,
                             v6 ? IPV6_UNICAST_HOPS : IP_TTL, &value, sizeof value) != 0)
                return -errno;
            ttl_[v6] = header.Ttl;
        }
        sockaddr_storage to{};
        socklen_t toLength = 0;
        if (v6) {
            auto& six = reinterpret_cast<sockaddr_in6&>(to);
            six.sin6_family = AF_INET6;
            std::memcpy(&six.sin6_port, header.Port, 2);
            std::memcpy(&six.sin6_addr, header.Address, 16);
            six.sin6_scope_id = header.ScopeId;
            toLength = sizeof six;
        } else {
            auto& four = reinterpret_cast<sockaddr_in&>(to);
            four.sin_family = AF_INET;
            std::memcpy(&four.sin_port, header.Port, 2);
            std::memcpy(&four.sin_addr, header.Address, 4);
            toLength = sizeof four;
        }
        // The socket reads without waiting; its sends may wait for room.
        for (;;) {
            const ssize_t sent = ::sendto(raw_[v6], request, length, 0,
                                          reinterpret_cast<const sockaddr*>(&to), toLength);
            if (sent >= 0)
                return static_cast<int>(sent);
            if (errno != EAGAIN)
                return -errno;
            pollfd room{raw_[v6], POLLOUT, 0};
            ::poll(&room, 1, kHelperWaitMs);
        }
    }

    void Forget() {
        for (auto& standIn : standIns_)
            if (standIn.Gone)
                ::close(standIn.Fd);
        std::erase_if(standIns_, [](const TStandIn& s) { return s.Gone; });
    }

    int channel_;
    std::uint8_t identifier_[2] = {};
    int raw_[2] = {-1, -1};
    int ttl_[2] = {-1, -1};
    std::unique_ptr<TEchoAnswerFilter> filter_[2];
    std::vector<TStandIn> standIns_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kLargestDatagram);
    // Room past the longest request, so that a longer one shows as cut.
    std::vector<std::uint8_t> request_ = std::vector<std::uint8_t>(kLongestEchoRequest + 1);
};

// ---- The program's side ----

class TBroker {
public:
    static TBroker& Instance() {
        static auto* broker = new TBroker; // never destroyed, as the seam
        return *broker;
    }

    bool Running() {
        std::lock_guard<std::mutex> lock(lock_);
        return channel_ >= 0;
    }

    void Start(int channel, pid_t helper) {
        std::lock_guard<std::mutex> lock(lock_);
        channel_ = channel;
        helper_ = helper;
    }

    // Ends the helper; later requests for raw sockets go to the system,
    // which refuses them, and the datagram socket takes over where allowed.
    void Stop() {
        std::lock_guard<std::mutex> lock(lock_);
        StopLocked();
    }

    int Open(int protocol) {
        const bool v6 = protocol == IPPROTO_ICMPV6;
        {
            // A stand-in that an earlier exchange closed: nothing of what it
            // holds can answer a request not yet sent.
            std::lock_guard<std::mutex> lock(lock_);
            if (channel_ >= 0 && !idle_[v6].empty()) {
                const int s = idle_[v6].back();
                idle_[v6].pop_back();
                TRelayHeader header;
                while (::recv(s, &header, sizeof header, MSG_DONTWAIT) >= 0) {
                }
                standIns_[s] = {v6, -1, {}};
                return s;
            }
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        std::lock_guard<std::mutex> lock(lock_);
        int error = EPERM;
        if (channel_ >= 0) {
            TStandInRequest request;
            request.Protocol = protocol;
            cmsghdr* c = CMSG_FIRSTHDR(&request.Message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &pair[1], sizeof pair[1]);
            int answer = 0;
            if (::sendmsg(channel_, &request.Message, MSG_NOSIGNAL) == sizeof protocol &&
                WaitReadable(channel_) &&
                ::recv(channel_, &answer, sizeof answer, MSG_DONTWAIT) == sizeof answer)
                error = answer;
            else
                StopLocked(); // stopped, dead or silent: given up
        }
        ::close(pair[1]);
        if (error != 0) {
            ::close(pair[0]);
            errno = error;
            return -1;
        }
        standIns_[pair[0]] = {protocol == IPPROTO_ICMPV6, -1, {}};
        return pair[0];
    }

    bool Owns(int s) {
        std::lock_guard<std::mutex> lock(lock_);
        return standIns_.count(s) != 0;
    }

    int SetOption(int s, int level, int option, const void* value, socklen_t length) {
        std::lock_guard<std::mutex> lock(lock_);
        auto& standIn = standIns_.at(s);
        const bool ttl = standIn.V6 ? level == IPPROTO_IPV6 && option == IPV6_UNICAST_HOPS
                                    : level == IPPROTO_IP && option == IP_TTL;
        if (ttl && length == sizeof(int)) {
            int v = 0;
            std::memcpy(&v, value, sizeof v);
            // As the system refuses these on a raw socket.
            if (v != -1 && (v < 1 || v > 255)) {
                errno = EINVAL;
                return -1;
            }
            standIn.Ttl = v;
            return 0;
        }
        // Every answer comes with its hop limit anyway.
        if (standIn.V6 && level == IPPROTO_IPV6 && option == IPV6_RECVHOPLIMIT)
            return 0;
        errno = EPERM;
        return -1;
    }

    int SendTo(int s, const void* buffer, int length, const sockaddr* to, socklen_t toLength) {
        TRelayHeader header;
        header.Kind = kSend;
        {
            std::lock_guard<std::mutex> lock(lock_);
            const auto& standIn = standIns_.at(s);
            header.Ttl = standIn.Ttl;
            if (standIn.V6 && to->sa_family == AF_INET6 && toLength >= sizeof(sockaddr_in6)) {
                const auto* six = reinterpret_cast<const sockaddr_in6*>(to);
                std::memcpy(header.Port, &six->sin6_port, 2);
                std::memcpy(header.Address, &six->sin6_addr, 16);
                header.ScopeId = six->sin6_scope_id;
            } else if (!standIn.V6 && to->sa_family == AF_INET && toLength >= sizeof(sockaddr_in)) {
                const auto* four = reinterpret_cast<const sockaddr_in*>(to);
                std::memcpy(header.Port, &four->sin_port, 2);
                std::memcpy(header.Address, &four->sin_addr, 4);
            } else {
                errno = EINVAL;
                return -1;
            }
        }
        iovec parts[2] = {
            {&header, sizeof header},
            {const_cast<void*>(buffer), static_cast<std::size_t>(std::max(length, 0))}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        if (::sendmsg(s, &message, MSG_NOSIGNAL) < 0) {
            errno = kHelperGone;
            return -1;
        }
        // The result, past the messages already on their way, which are kept.
        for (;;) {
            if (!WaitReadable(s)) {
                Stop();
                errno = kHelperGone;
                return -1;
            }
            // The header first: a send's result has nothing behind it, and
            // only a message on its way needs room.
            TRelayHeader reply;
            const ssize_t peeked = ::recv(s, &reply, sizeof reply, MSG_DONTWAIT | MSG_PEEK);
            if (peeked < 0 && errno == EAGAIN)
                continue;
            if (peeked != static_cast<ssize_t>(sizeof reply)) {
                errno = kHelperGone;
                return -1;
            }
            std::vector<std::uint8_t> data;
            if (reply.Kind != kSent)
                data.resize(kLargestDatagram);
            iovec in[2] = {{&reply, sizeof reply}, {data.data(), data.size()}};
            msghdr received{};
            received.msg_iov = in;
            received.msg_iovlen = data.empty() ? 1 : 2;
            const ssize_t n = ::recvmsg(s, &received, MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(sizeof reply)) {
                errno = kHelperGone;
                return -1;
            }
            if (reply.Kind == kSent) {
                if (reply.Result < 0) {
                    errno = -reply.Result;
                    return -1;
                }
                return reply.Result;
            }
            data.resize(static_cast<std::size_t>(n) - sizeof reply);
            std::lock_guard<std::mutex> lock(lock_);
            standIns_.at(s).Ahead.push_back({reply, std::move(data)});
        }
    }

    int Recv(int s, void* buffer, int length, int flags, sockaddr_storage* from, int* ttl) {
        const std::size_t room = static_cast<std::size_t>(std::max(length, 0));
        bool v6 = false;
        TRelayHeader header;
        std::size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(lock_);
            auto& standIn = standIns_.at(s);
            v6 = standIn.V6;
            if (!standIn.Ahead.empty()) {
                auto& ahead = standIn.Ahead.front();
                header = ahead.first;
                n = std::min(room, ahead.second.size());
                std::memcpy(buffer, ahead.second.data(), n);
                standIn.Ahead.pop_front();
                Describe(header, v6, from, ttl);
                return static_cast<int>(n);
            }
        }
        for (;;) {
            iovec parts[2] = {{&header, sizeof header}, {buffer, room}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            const ssize_t got = ::recvmsg(s, &message, flags & MSG_DONTWAIT);
            if (got < 0)
                return -1;
            if (got < static_cast<ssize_t>(sizeof header)) {
                // The helper is gone.
                errno = kHelperGone;
                return -1;
            }
            if (header.Kind != kDatagram)
                continue; // a send's late result: nothing to read
            Describe(header, v6, from, ttl);
            return static_cast<int>(static_cast<std::size_t>(got) - sizeof header);
        }
    }

    bool Pending(int s) {
        std::lock_guard<std::mutex> lock(lock_);
        const auto found = standIns_.find(s);
        return found != standIns_.end() && !found->second.Ahead.empty();
    }

    // A closed stand-in is kept for the next exchange, while the helper runs:
    // a new one costs a round trip to the helper, and its end there.
    int Close(int s) {
        std::lock_guard<std::mutex> lock(lock_);
        const auto found = standIns_.find(s);
        if (found == standIns_.end())
            return ::close(s);
        auto& idle = idle_[found->second.V6];
        standIns_.erase(found);
        if (channel_ < 0 || idle.size() >= kIdleStandIns)
            return ::close(s);
        idle.push_back(s);
        return 0;
    }

private:
    struct TStandIn {
        bool V6 = false;
        int Ttl = -1;
        std::deque<std::pair<TRelayHeader, std::vector<std::uint8_t>>> Ahead;
    };

    static void Describe(const TRelayHeader& header, bool v6, sockaddr_storage* from, int* ttl) {
        if (ttl)
            *ttl = header.Ttl;
        if (!from)
            return;
        *from = {};
        if (v6) {
            auto& six = reinterpret_cast<sockaddr_in6&>(*from);
            six.sin6_family = AF_INET6;
            std::memcpy(&six.sin6_addr, header.Address, 16);
            six.sin6_scope_id = header.ScopeId;
        } else {
            auto& four = reinterpret_cast<sockaddr_in&>(*from);
            four.sin_family = AF_INET;
            std::memcpy(&four.sin_addr, header.Address, 4);
        }
    }

    static bool WaitReadable(int fd) {
        pollfd entry{fd, POLLIN, 0};
        if (PollBriefly(&entry, 1, kProgramLookUs) > 0)
            return true;
        for (;;) {
            const int ready = ::poll(&entry, 1, kHelperWaitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0;
        }
    }

    void StopLocked() {
        if (channel_ >= 0)
            ::close(channel_);
        channel_ = -1;
        for (auto& idle : idle_) {
            for (const int s : idle)
                ::close(s);
            idle.clear();
        }
        if (helper_ > 0) {
            ::kill(helper_, SIGKILL);
            ::waitpid(helper_, nullptr, 0);
        }
        helper_ = -1;
    }

    std::mutex lock_;
    int channel_ = -1;
    pid_t helper_ = -1;
    std::map<int, TStandIn> standIns_;
    // Closed stand-ins kept for the next exchanges, for each family.
    static constexpr std::size_t kIdleStandIns = 4;
    std::vector<int> idle_[2];
};

} // namespace

void SeparateRawSocketPrivilege() {
    auto& broker = TBroker::Instance();
    if (broker.Running() || getuid() == 0 || geteuid() == 0 || !HoldsRawCapability())
        return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        DropAllCapabilities(); // no helper: better no raw sockets than plugins with them
        return;
    }
    // The engine's identifier: the low 16 bits of the program's process id,
    // as its requests carry them (least significant byte first).
    const pid_t program = getpid();
    const std::uint8_t identifier[2] = {static_cast<std::uint8_t>(program & 0xFF),
                                        static_cast<std::uint8_t>((program >> 8) & 0xFF)};
    const pid_t child = fork();
    if (child == 0) {
        close(pair[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // No other process of the user may reach into the helper.
        prctl(PR_SET_DUMPABLE, 0);
        if (getppid() != program || !KeepOnlyRawCapability())
            _exit(1); // the program is already gone, or the capability is
        TRelay(pair[1], identifier).Serve();
    }
    close(pair[1]);
    if (child < 0)
        close(pair[0]);
    else
        broker.Start(pair[0], child);
    DropAllCapabilities();
    // Without capabilities the program would be open to any other process
    // of the user (ptrace, taking descriptors): the helper's channel with it.
    prctl(PR_SET_DUMPABLE, 0);
    if (!RestrictRawSocketOptions())
        broker.Stop();
}

bool RawSocketsBrokered() {
    return TBroker::Instance().Running();
}

int BrokeredRawSocket(int protocol) {
    return TBroker::Instance().Open(protocol);
}

bool IsBrokeredSocket(int s) {
    return TBroker::Instance().Owns(s);
}

int BrokeredSetOption(int s, int level, int option, const void* value, socklen_t length) {
    return TBroker::Instance().SetOption(s, level, option, value, length);
}

int BrokeredSendTo(int s, const void* buffer, int length, const sockaddr* to, socklen_t toLength) {
    return TBroker::Instance().SendTo(s, buffer, length, to, toLength);
}

int BrokeredRecv(int s, void* buffer, int length, int flags, sockaddr_storage* from, int* ttl) {
    return TBroker::Instance().Recv(s, buffer, length, flags, from, ttl);
}

bool BrokeredPending(int s) {
    return TBroker::Instance().Pending(s);
}

int BrokeredClose(int s) {
    return TBroker::Instance().Close(s);
}

} // namespace vandrel
