#include "HelperSocketApi.h"

#include "IcmpDatagramAsRaw.h"
#include "WsaErrors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vandrel {

namespace {

// What a stand-in's send or read fails with when its helper is gone,
// stopped or silent: "Software caused connection abort."
constexpr int kHelperGone = ECONNABORTED;
// Room for the longest IP datagram.
constexpr std::size_t kLargestDatagram = 65535;
// Datagrams kept on one stand-in while a send waits for its result; the
// helper hands on only answers to that stand-in's own request, so more
// would be a fault of the helper's, and are dropped as a full socket would.
constexpr std::size_t kMostKept = 16;
constexpr std::size_t kIdleStandIns = 4;
// How long the program looks for the helper's word before it sleeps: within
// a run the helper answers in tens of microseconds, and a wake-up costs as
// much as a whole exchange on loopback.
constexpr std::chrono::microseconds kLookUs{50};
constexpr int kIpv6HeaderLength = 40;

// The error of the last call that failed here rather than in the seam
// wrapped, for this thread, as errno is; 0 when the wrapped seam's stands.
thread_local int standInError = 0;

int Ms(const TIdTimeVal& t) {
    const std::int64_t ms = t.Seconds * 1000 + (t.Microseconds + 999) / 1000;
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

// Polls without sleeping for a moment, then waits up to waitMs (-1 without
// limit); true when fd is readable (or at its end).
bool WaitReadable(int fd, int waitMs) {
    pollfd entry{fd, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + kLookUs;
    do {
        if (::poll(&entry, 1, 0) > 0)
            return true;
        // The helper may be waiting for this very processor.
        ::sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int left = waitMs;
        if (waitMs >= 0)
            left = static_cast<int>(
                std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count()));
        const int ready = ::poll(&entry, 1, left);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return false;
    }
}

// One message from the helper, read without waiting: a frame, what follows
// it into room (cut to length), and room beside for the descriptors that
// may come along, ours or ones no one asked for.
class TReceived {
public:
    TReceived(int fd, THelperFrame& frame, std::uint8_t* room = nullptr, std::size_t length = 0) {
        iovec parts[2] = {{&frame, sizeof frame}, {room, length}};
        message_.msg_iov = parts;
        message_.msg_iovlen = length > 0 ? 2 : 1;
        message_.msg_control = control_;
        message_.msg_controllen = sizeof control_;
        Length = ::recvmsg(fd, &message_, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        message_.msg_iov = nullptr; // parts ends here; errno is left as recvmsg set it
        message_.msg_iovlen = 0;
    }
    TReceived(const TReceived&) = delete;
    TReceived& operator=(const TReceived&) = delete;

    // A frame alone, nothing cut from it or from the descriptors beside it.
    bool WholeFrame() const {
        return Length == static_cast<ssize_t>(sizeof(THelperFrame)) &&
               (message_.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    }
    msghdr& Message() { return message_; }

    ssize_t Length = -1;

private:
    alignas(cmsghdr) char control_[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr message_{};
};

// Closes every descriptor that came with a message: none is asked for here
// but a new stand-in, which the caller takes out first.
void CloseReceived(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (fd >= 0)
                ::close(fd);
        }
    }
}

bool IsSeqPacketPair(int fd) {
    int domain = 0, type = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
        return false;
    length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && domain == AF_UNIX &&
           type == SOCK_SEQPACKET;
}

// The IPv6 header a raw ICMPv6 socket's reads get in front of them through
// the seam (TIdIcmpDatagramAsRaw): the engine reads the hop limit and the
// source address of it.
void PutIpv6Header(std::uint8_t* p, std::size_t payload, int hopLimit,
                   const std::uint8_t source[16]) {
    std::memset(p, 0, kIpv6HeaderLength);
    p[0] = 0x60;
    p[4] = static_cast<std::uint8_t>((payload >> 8) & 0xFF);
    p[5] = static_cast<std::uint8_t>(payload & 0xFF);
    p[6] = Id_IPPROTO_ICMPV6;
    p[7] = static_cast<std::uint8_t>(hopLimit < 0 ? 0 : hopLimit);
    std::memcpy(p + 8, source, 16);
}

} // namespace

THelperSocketApi::THelperSocketApi(ISocketApi& inner, THelperStart start, int waitMs)
    : inner_(inner), start_(std::move(start)), waitMs_(waitMs) {}

THelperSocketApi::~THelperSocketApi() {
    StopHelper();
    for (const auto& [s, standIn] : standIns_)
        ::close(static_cast<int>(s));
}

ISocketApi& THelperSocketApi::Inner() {
    standInError = 0;
    return inner_;
}

int THelperSocketApi::Refuse(int error) {
    standInError = WsaErrorFromErrno(error);
    errno = error;
    return -1;
}

int THelperSocketApi::LastError() {
    return standInError != 0 ? standInError : inner_.LastError();
}

THelperSocketApi::TStandIn* THelperSocketApi::Find(TIdSocket s) {
    // Every call of the seam asks: without a stand-in (root, a ping socket)
    // it costs no lock (bench figure 1).
    if (standInCount_.load(std::memory_order_acquire) == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = standIns_.find(s);
    return found == standIns_.end() ? nullptr : &found->second;
}

void THelperSocketApi::StopHelper() {
    std::lock_guard<std::mutex> lock(lock_);
    // The helper ends by itself at the end of its channel; one that does not
    // within the bounded wait is killed.
    if (channel_ >= 0 && process_ > 0 && ::getpid() == owner_) {
        ::close(channel_);
        channel_ = -1;
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, process_, 0));
        if (ended >= 0) {
            pollfd entry{ended, POLLIN, 0};
            ::poll(&entry, 1, waitMs_);
            ::close(ended);
        }
    }
    GiveUpLocked();
}

void THelperSocketApi::GiveUp() {
    std::lock_guard<std::mutex> lock(lock_);
    GiveUpLocked();
}

void THelperSocketApi::GiveUpLocked() {
    if (channel_ >= 0)
        ::close(channel_);
    channel_ = -1;
    for (auto& idle : idle_) {
        for (const int s : idle)
            ::close(s);
        idle.clear();
    }
    // A child forked from the program holds a copy of all this, but the
    // helper is its parent's to end.
    if (process_ > 0 && ::getpid() == owner_) {
        ::kill(process_, SIGKILL);
        while (::waitpid(process_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    process_ = -1;
    state_ = THelperState::GivenUp;
    running_.store(false, std::memory_order_release);
}

TIdSocket THelperSocketApi::Socket(int family, int type, int protocol) {
    const bool v4 = family == Id_PF_INET && protocol == Id_IPPROTO_ICMP;
    const bool v6 = family == Id_PF_INET6 && protocol == Id_IPPROTO_ICMPV6;
    // Once the system has refused these for lack of rights and the helper
    // runs, it is not asked again: two refused system calls an exchange
    // cost a quarter of an exchange through the helper (bench figure 1d).
    if (type == Id_SOCK_RAW && (v4 || v6) && running_.load(std::memory_order_acquire)) {
        const int kept = OpenStandIn(v6);
        if (kept >= 0) {
            standInError = 0;
            return kept;
        }
    }
    const TIdSocket s = Inner().Socket(family, type, protocol);
    // Only where the system refused raw and datagram sockets for lack of
    // rights: anything else is the system's own answer.
    if (s != Id_INVALID_SOCKET || type != Id_SOCK_RAW || !(v4 || v6) ||
        inner_.LastError() != Id_WSAEACCES)
        return s;
    const int standIn = OpenStandIn(v6);
    if (standIn < 0) {
        standInError = Id_WSAEACCES; // the system's refusal stands
        return Id_INVALID_SOCKET;
    }
    return standIn;
}

bool THelperSocketApi::StartLocked() {
    if (state_ == THelperState::NotStarted) {
        const THelperProcess started = start_ ? start_() : THelperProcess{};
        channel_ = started.Channel;
        process_ = started.Process;
        owner_ = ::getpid();
        if (channel_ >= 0 && TakeHello()) {
            state_ = THelperState::Running;
            running_.store(true, std::memory_order_release);
        } else
            GiveUpLocked();
    }
    return state_ == THelperState::Running;
}

// The helper's first word: its magic and version, the families it has a raw
// socket for, and the identifier it holds requests to, which must be ours or
// it would refuse every request.
bool THelperSocketApi::TakeHello() {
    if (!WaitReadable(channel_, waitMs_))
        return false;
    THelperFrame hello;
    TReceived received(channel_, hello);
    if (received.Length < 0)
        return false;
    CloseReceived(received.Message());
    const std::uint32_t id = inner_.ProcessId();
    const std::uint8_t magic[4] = {
        static_cast<std::uint8_t>(kHelperMagic & 0xFF),
        static_cast<std::uint8_t>((kHelperMagic >> 8) & 0xFF),
        static_cast<std::uint8_t>((kHelperMagic >> 16) & 0xFF),
        static_cast<std::uint8_t>((kHelperMagic >> 24) & 0xFF),
    };
    if (!received.WholeFrame() || hello.Kind != kHello ||
        hello.Result != static_cast<std::int32_t>(kHelperVersion) ||
        std::memcmp(hello.Address, magic, 4) != 0 ||
        hello.Address[4] != static_cast<std::uint8_t>(id & 0xFF) ||
        hello.Address[5] != static_cast<std::uint8_t>((id >> 8) & 0xFF) || (hello.Family & 3) == 0)
        return false;
    families_ = hello.Family & 3;
    return true;
}

int THelperSocketApi::OpenStandIn(bool v6) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!StartLocked() || (families_ & (v6 ? 2 : 1)) == 0)
        return -1;
    while (!idle_[v6].empty()) {
        // Closed by an earlier exchange: nothing it still holds can answer a
        // request not yet sent.
        const int s = idle_[v6].back();
        idle_[v6].pop_back();
        char drained[64];
        ssize_t n = 0;
        while ((n = ::recv(s, drained, sizeof drained, MSG_DONTWAIT | MSG_TRUNC)) > 0) {
        }
        if (n == 0) {
            ::close(s); // its helper end is gone
            continue;
        }
        standIns_[s] = {v6, -1, {}};
        standInCount_.store(standIns_.size(), std::memory_order_release);
        return s;
    }
    THelperFrame open;
    open.Kind = kOpen;
    open.Family = v6 ? 6 : 4;
    if (::send(channel_, &open, sizeof open, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof open) ||
        !WaitReadable(channel_, waitMs_)) {
        GiveUpLocked();
        return -1;
    }
    THelperFrame opened;
    TReceived received(channel_, opened);
    const ssize_t n = received.Length;
    msghdr& message = received.Message();
    int s = -1;
    int count = 0;
    if (n > 0)
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                count += static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                if (c->cmsg_len == CMSG_LEN(sizeof(int)))
                    std::memcpy(&s, CMSG_DATA(c), sizeof s);
            }
    const bool whole = received.WholeFrame() && opened.Kind == kOpened;
    // A stand-in with a refusal, or anything but one local packet socket
    // with a success, is no answer this program asked for.
    const bool refused = whole && opened.Result < 0 && count == 0;
    const bool granted = whole && opened.Result == 0 && count == 1 && s >= 0 && IsSeqPacketPair(s);
    if (granted) {
        standIns_[s] = {v6, -1, {}};
        standInCount_.store(standIns_.size(), std::memory_order_release);
        return s;
    }
    if (n >= 0)
        CloseReceived(message);
    if (refused) {
        errno = -opened.Result; // EMFILE past the helper's limit, and the like
        return -1;
    }
    GiveUpLocked();
    return -1;
}

int THelperSocketApi::SetSockOpt(TIdSocket s, int level, int option, const void* value,
                                 int length) {
    auto* standIn = Find(s);
    if (!standIn)
        return Inner().SetSockOpt(s, level, option, value, length);
    const bool v6 = standIn->V6;
    const bool ttl = v6 ? level == Id_IPPROTO_IPV6 && option == Id_IPV6_UNICAST_HOPS
                        : level == Id_IPPROTO_IP && option == Id_IP_TTL;
    if (ttl && length == static_cast<int>(sizeof(std::int32_t))) {
        std::int32_t v = 0;
        std::memcpy(&v, value, sizeof v);
        // As the system refuses these on a raw socket.
        if (v != -1 && (v < 1 || v > 255))
            return Refuse(EINVAL);
        std::lock_guard<std::mutex> lock(lock_);
        standIn->Ttl = v;
        standInError = 0;
        return 0;
    }
    // Every answer comes with its hop limit anyway.
    if (v6 && level == Id_IPPROTO_IPV6 && option == Id_IPV6_RECVHOPLIMIT) {
        standInError = 0;
        return 0;
    }
    return Refuse(EPERM);
}

int THelperSocketApi::SendTo(TIdSocket s, const void* buffer, int length, int flags,
                             const TIdSockAddrIn& to) {
    auto* standIn = Find(s);
    if (!standIn)
        return Inner().SendTo(s, buffer, length, flags, to);
    if (standIn->V6)
        return Refuse(EINVAL);
    THelperFrame frame;
    frame.Kind = kSend;
    std::memcpy(frame.Port, to.Port, 2);
    std::memcpy(frame.Address, to.Address, 4);
    return Send(s, buffer, length, frame);
}

int THelperSocketApi::SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                              const TIdSockAddrIn6& to) {
    auto* standIn = Find(s);
    if (!standIn)
        return Inner().SendTo6(s, buffer, length, flags, to);
    if (!standIn->V6)
        return Refuse(EINVAL);
    THelperFrame frame;
    frame.Kind = kSend;
    std::memcpy(frame.Port, to.Port, 2);
    std::memcpy(frame.Address, to.Address, 16);
    frame.ScopeId = to.ScopeId;
    return Send(s, buffer, length, frame);
}

// The request to the helper, then its result, past the answers already on
// their way, which are kept for the reads that follow.
int THelperSocketApi::Send(TIdSocket s, const void* buffer, int length, THelperFrame frame) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        frame.Ttl = standIns_.at(s).Ttl;
    }
    const int fd = static_cast<int>(s);
    iovec parts[2] = {{&frame, sizeof frame},
                      {const_cast<void*>(buffer), static_cast<std::size_t>(std::max(length, 0))}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    if (::sendmsg(fd, &message, MSG_NOSIGNAL) < 0) {
        const int error = errno;
        if (error != EMSGSIZE && error != ENOBUFS && error != EAGAIN) {
            GiveUp();
            return Refuse(kHelperGone);
        }
        return Refuse(error);
    }
    for (;;) {
        if (!WaitReadable(fd, waitMs_)) {
            GiveUp(); // stopped or silent
            return Refuse(kHelperGone);
        }
        // The frame first: a send's result has nothing behind it, and only
        // an answer on its way needs room.
        THelperFrame ahead;
        const ssize_t peeked = ::recv(fd, &ahead, sizeof ahead, MSG_DONTWAIT | MSG_PEEK);
        if (peeked < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        TKept kept;
        std::unique_ptr<std::uint8_t[]> room;
        std::size_t roomLength = 0;
        if (peeked == static_cast<ssize_t>(sizeof ahead) && ahead.Kind == kDatagram) {
            roomLength = kLargestDatagram;
            room.reset(new std::uint8_t[roomLength]);
        }
        const int n = ReadFrame(s, kept.Frame, room.get(), roomLength);
        if (n == -2) {
            GiveUp();
            return Refuse(kHelperGone);
        }
        if (n < 0)
            continue;
        if (kept.Frame.Kind == kSent) {
            if (kept.Frame.Result < 0)
                return Refuse(-kept.Frame.Result);
            standInError = 0;
            return kept.Frame.Result;
        }
        kept.Bytes.assign(room.get(), room.get() + std::min<std::size_t>(n, roomLength));
        std::lock_guard<std::mutex> lock(lock_);
        auto& keep = standIns_.at(s).Kept;
        if (keep.size() < kMostKept)
            keep.push_back(std::move(kept));
    }
}

// One frame from a stand-in, without waiting, what follows it into room
// (cut to length): the bytes that followed, -1 when nothing is there, -2
// when the helper is gone. A kDatagram or a kSent; anything else is passed
// over, and so is any descriptor that came with it (none is sent here).
int THelperSocketApi::ReadFrame(TIdSocket s, THelperFrame& frame, std::uint8_t* room,
                                std::size_t length) {
    for (;;) {
        TReceived received(static_cast<int>(s), frame, room, length);
        const ssize_t n = received.Length;
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? -1 : -2;
        CloseReceived(received.Message());
        if (n == 0)
            return -2;
        if (n < static_cast<ssize_t>(sizeof frame))
            continue;
        if (frame.Kind == kSent || frame.Kind == kDatagram)
            return static_cast<int>(std::min(static_cast<std::size_t>(n) - sizeof frame, length));
    }
}

int THelperSocketApi::Select(TIdSocket s, const TIdTimeVal* timeout) {
    auto* standIn = Find(s);
    if (!standIn)
        return Inner().Select(s, timeout);
    standInError = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!standIn->Kept.empty())
            return 1;
    }
    if (timeout && (timeout->Seconds < 0 || timeout->Microseconds < 0))
        return Refuse(EINVAL);
    pollfd entry{static_cast<int>(s), POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout ? Ms(*timeout) : -1);
    if (ready < 0)
        return Refuse(errno);
    // The helper's end gone reads as readable: the read then tells.
    return ready > 0 ? 1 : 0;
}

int THelperSocketApi::SelectServed(TIdSocket s, const TIdTimeVal* timeout,
                                   const TIdWaitServer& serve) {
    if (!Find(s))
        return Inner().SelectServed(s, timeout, serve);
    return ISocketApi::SelectServed(s, timeout, serve);
}

// IPv4: the datagram with its IP header, as the raw socket read it. IPv6:
// an IPv6 header in front of the ICMPv6 message, as the seam gives a raw
// ICMPv6 socket's reads. Cut to length as a raw read is.
int THelperSocketApi::Recv(TIdSocket s, void* buffer, int length, int flags) {
    auto* standIn = Find(s);
    if (!standIn)
        return Inner().Recv(s, buffer, length, flags);
    standInError = 0;
    const std::size_t room = static_cast<std::size_t>(std::max(length, 0));
    const std::size_t header = standIn->V6 ? kIpv6HeaderLength : 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Straight into the caller's buffer where it has room past the header.
    std::uint8_t small[kIpv6HeaderLength + 64];
    const bool roomy = room > header;
    std::uint8_t* target = roomy ? out : small;
    const std::size_t targetRoom = roomy ? room : sizeof small;
    THelperFrame frame;
    std::size_t got = 0;
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (!standIn->Kept.empty()) {
            TKept kept = std::move(standIn->Kept.front());
            standIn->Kept.pop_front();
            lock.unlock();
            frame = kept.Frame;
            got = std::min(targetRoom - header, kept.Bytes.size());
            if (got > 0)
                std::memcpy(target + header, kept.Bytes.data(), got);
        } else {
            lock.unlock();
            for (;;) {
                const int n = ReadFrame(s, frame, target + header, targetRoom - header);
                if (n == -2) {
                    GiveUp();
                    return Refuse(kHelperGone);
                }
                if (n == -1)
                    return 0; // readable, yet nothing for us: as nothing arriving
                if (frame.Kind == kDatagram) {
                    got = static_cast<std::size_t>(n);
                    break;
                }
            }
        }
    }
    if (header > 0)
        PutIpv6Header(target, got, frame.Ttl, frame.Address);
    const std::size_t delivered = std::min(header + got, room);
    if (!roomy && delivered > 0)
        std::memcpy(out, small, delivered);
    return static_cast<int>(delivered);
}

// As Recv reads it, with the sender and the hop limit (time-to-live) apart.
int THelperSocketApi::RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) {
    auto* standIn = Find(s);
    if (!standIn)
        return Inner().RecvMessage(s, buffer, length, info);
    const std::size_t header = standIn->V6 ? kIpv6HeaderLength : 0;
    std::vector<std::uint8_t> whole(header + static_cast<std::size_t>(std::max(length, 0)));
    const int n = Recv(s, whole.data(), static_cast<int>(whole.size()), 0);
    if (n <= 0)
        return n == 0 ? Refuse(EAGAIN) : n;
    const std::uint8_t* at = whole.data();
    if (header > 0) {
        std::memcpy(info.Source, at + 8, 16);
        info.Ttl = at[7];
    } else if (n >= 20) {
        std::memcpy(info.Source, at + 12, 4);
        info.Ttl = at[8];
    }
    const std::size_t body = static_cast<std::size_t>(n) - header;
    if (body > 0)
        std::memcpy(buffer, at + header, body);
    return static_cast<int>(body);
}

int THelperSocketApi::RecvQueuedError(TIdSocket s, void* buffer, int length,
                                      TIdQueuedError& error) {
    if (!Find(s))
        return Inner().RecvQueuedError(s, buffer, length, error);
    return Refuse(EAGAIN); // a raw socket's errors come as messages
}

int THelperSocketApi::FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) {
    if (!Find(s))
        return Inner().FilterEchoAnswers(s, family, identifier);
    standInError = 0;
    return 0; // the helper filters its raw sockets, and hands on only our answers
}

int THelperSocketApi::Shutdown(TIdSocket s, int how) {
    if (!Find(s))
        return Inner().Shutdown(s, how);
    standInError = 0;
    return 0;
}

// A closed stand-in is kept for the next exchange while the helper runs.
int THelperSocketApi::CloseSocket(TIdSocket s) {
    std::unique_lock<std::mutex> lock(lock_);
    const auto found = standIns_.find(s);
    if (found == standIns_.end()) {
        lock.unlock();
        return Inner().CloseSocket(s);
    }
    standInError = 0;
    auto& idle = idle_[found->second.V6];
    standIns_.erase(found);
    standInCount_.store(standIns_.size(), std::memory_order_release);
    if (state_ != THelperState::Running || idle.size() >= kIdleStandIns)
        return ::close(static_cast<int>(s));
    idle.push_back(static_cast<int>(s));
    return 0;
}

THelperProcess SpawnRawSocketHelper() {
    // The helper is looked for beside this program's own file only: never
    // where the environment or the command line says.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<std::size_t>(length));
    path.erase(path.rfind('/') + 1);
    path += "../libexec/vandrel-ping/vandrel-ping-helper";

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Its end of the channel as its standard input, output to nowhere, our
    // errors; nothing else, whether close-on-exec or not.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Signals as a new program finds them, whatever this one blocks or ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char name[] = "vandrel-ping-helper";
    char* arguments[] = {name, nullptr};
    char* environment[] = {nullptr};
    pid_t process = -1;
    const int failed =
        posix_spawn(&process, path.c_str(), &actions, &attributes, arguments, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (failed != 0) {
        ::close(pair[0]);
        return {};
    }
    return {pair[0], process};
}

ISocketApi& WithRawSocketHelper(ISocketApi& api) {
    // Never destroyed, as the seam it wraps; the helper is ended at exit.
    static auto* helper = new THelperSocketApi(api, SpawnRawSocketHelper);
    static const bool stopsAtExit = std::atexit([] { helper->StopHelper(); }) == 0;
    (void)stopsAtExit;
    return *helper;
}

} // namespace vandrel
