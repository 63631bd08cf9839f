#include "Relay.h"

#include "HelperProtocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel {

namespace {

// Within a run the next request follows an answer within tens of
// microseconds: looking this long before sleeping spares the wake-up, which
// costs as much as an exchange on loopback.
constexpr std::chrono::microseconds kLookBeforeSleeping{100};
// How long a send waits for room in the raw socket's buffer, once.
constexpr int kRoomWaitMs = 1000;
constexpr std::size_t kLargestDatagram = 65535;
// Descriptors one read takes in whole to close them; the kernel discards
// any beyond (MSG_CTRUNC) without handing them over.
constexpr std::size_t kDescriptorRoom = 4;
// Messages one turn of a raw socket takes, so that a flood of answers
// cannot hold the channel and the stand-ins back.
constexpr int kForwardTurn = 64;
constexpr std::size_t kFrame = sizeof(THelperFrame);

int PollBriefly(std::vector<pollfd>& polled, std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    int ready = 0;
    // Yielding between looks lets the program, which may share this core,
    // run on to its next request rather than wait out our slice.
    while ((ready = ::poll(polled.data(), polled.size(), 0)) == 0 &&
           std::chrono::steady_clock::now() < until)
        ::sched_yield();
    return ready;
}

bool HungUp(short events) {
    return (events & (POLLHUP | POLLRDHUP)) != 0;
}

bool Passing(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One read of a stand-in or the channel. The helper takes no descriptor
// from anyone: whatever came beside the bytes is closed unread. cut: the
// read did not hold the whole message.
ssize_t ReceiveClosing(int fd, std::uint8_t* buffer, std::size_t room, bool& cut) {
    iovec part{buffer, room};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDescriptorRoom)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return n;
    const int saved = errno;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int given = -1;
            std::memcpy(&given, CMSG_DATA(c) + i * sizeof(int), sizeof given);
            ::close(given);
        }
    }
    errno = saved;
    cut = (message.msg_flags & MSG_TRUNC) != 0;
    return n;
}

} // namespace

TRelay::TRelay(int channel, TRawSockets raw, const std::uint8_t identifier[2])
    : channel_(channel), raw_{raw.V4, raw.V6}, received_(kFrame + kLongestHelperRequest + 1),
      datagram_(kLargestDatagram) {
    std::memcpy(identifier_, identifier, 2);
}

TRelay::~TRelay() {
    for (const auto& standIn : standIns_)
        ::close(standIn.Fd);
}

void TRelay::Serve() {
    if (!SayHello())
        return;
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({channel_, POLLIN | POLLRDHUP, 0});
        for (const int raw : raw_)
            polled.push_back({raw, POLLIN, 0}); // -1 is passed over
        for (const auto& standIn : standIns_)
            polled.push_back({standIn.Fd, POLLIN | POLLRDHUP, 0});
        int ready = PollBriefly(polled, kLookBeforeSleeping);
        if (ready == 0)
            ready = ::poll(polled.data(), polled.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The channel first: a stand-in it makes joins the next round.
        if (polled[0].revents != 0 && !ServeChannel(polled[0].revents))
            return;
        for (const bool v6 : {false, true})
            if (polled[1 + v6].revents != 0)
                Forward(v6);
        for (std::size_t i = 3; i < polled.size(); ++i)
            if (polled[i].revents != 0)
                ServeStandIn(standIns_[i - 3], polled[i].revents);
        Forget();
    }
}

bool TRelay::SayHello() {
    THelperFrame hello;
    hello.Kind = kHello;
    hello.Result = static_cast<std::int32_t>(kHelperVersion);
    hello.Family = static_cast<std::uint8_t>((raw_[0] >= 0 ? 1 : 0) | (raw_[1] >= 0 ? 2 : 0));
    for (int i = 0; i < 4; ++i)
        hello.Address[i] = static_cast<std::uint8_t>(kHelperMagic >> (8 * i));
    std::memcpy(hello.Address + 4, identifier_, 2);
    return ::send(channel_, &hello, sizeof hello, MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sizeof hello);
}

bool TRelay::ServeChannel(short events) {
    bool cut = false;
    const ssize_t n = ReceiveClosing(channel_, received_.data(), kFrame + 1, cut);
    if (n < 0)
        return Passing(errno);
    if (n == 0 && HungUp(events))
        return false;
    // Only kOpen is answered: whatever else arrives, a helper's own words
    // among them, is dropped, so that no two parties answer each other.
    std::uint32_t kind = 0;
    if (static_cast<std::size_t>(n) >= sizeof kind) {
        std::memcpy(&kind, received_.data(), sizeof kind);
        if (kind != kOpen)
            return true;
    }
    int given = -1;
    const int result = NewStandIn(n, cut, given);
    return Answer(result, given);
}

int TRelay::NewStandIn(ssize_t length, bool cut, int& given) {
    if (cut || length != static_cast<ssize_t>(kFrame))
        return -EPROTO;
    THelperFrame frame;
    std::memcpy(&frame, received_.data(), sizeof frame);
    const bool v6 = frame.Family == 6;
    if ((frame.Family != 4 && !v6) || raw_[v6] < 0)
        return -EAFNOSUPPORT;
    if (standIns_.size() >= static_cast<std::size_t>(kMostStandIns))
        return -EMFILE;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -errno;
    standIns_.push_back({pair[0], v6, {}, false});
    given = pair[1];
    return 0;
}

// A stand-in that cannot be handed over is closed here; the helper's end
// then reads its end and is forgotten.
bool TRelay::Answer(int result, int given) {
    THelperFrame answer;
    answer.Kind = kOpened;
    answer.Result = result;
    iovec part{&answer, sizeof answer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (given >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &given, sizeof given);
    }
    const ssize_t sent = ::sendmsg(channel_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int error = errno;
    if (given >= 0)
        ::close(given);
    return sent >= 0 || Passing(error) || error == ENOBUFS;
}

void TRelay::ServeStandIn(TStandIn& standIn, short events) {
    bool cut = false;
    const ssize_t n = ReceiveClosing(standIn.Fd, received_.data(), received_.size(), cut);
    if (n < 0) {
        standIn.Gone = !Passing(errno);
        return;
    }
    if (n == 0 && HungUp(events)) {
        standIn.Gone = true;
        return;
    }
    THelperFrame answer;
    answer.Kind = kSent;
    answer.Family = standIn.V6 ? 6 : 4;
    const std::size_t length = static_cast<std::size_t>(n);
    const int refused = CheckRequest(standIn.V6, identifier_, received_.data(), length, cut);
    answer.Result = refused != 0 ? -refused : Send(standIn, length);
    Write(standIn, &answer, nullptr, 0);
    // On loopback the answer is already there: on its way at once, while
    // the program is still awake for it.
    if (answer.Result >= 0)
        Forward(standIn.V6);
}

// The request that CheckRequest let through, from the raw socket; what
// sendto gave, or -errno.
int TRelay::Send(TStandIn& standIn, std::size_t length) {
    const bool v6 = standIn.V6;
    THelperFrame frame;
    std::memcpy(&frame, received_.data(), sizeof frame);
    standIn.Request = OpenRequest(received_.data());
    if (ttl_[v6] != frame.Ttl) {
        const int value = frame.Ttl;
        if (::setsockopt(raw_[v6], v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_UNICAST_HOPS : IP_TTL,
                         &value, sizeof value) != 0) {
            standIn.Request.Open = false;
            return -errno;
        }
        ttl_[v6] = frame.Ttl;
    }
    sockaddr_storage to{};
    socklen_t toLength = 0;
    if (v6) {
        auto& six = reinterpret_cast<sockaddr_in6&>(to);
        six.sin6_family = AF_INET6;
        std::memcpy(&six.sin6_addr, frame.Address, 16);
        six.sin6_scope_id = frame.ScopeId;
        toLength = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(to);
        four.sin_family = AF_INET;
        std::memcpy(&four.sin_addr, frame.Address, 4);
        toLength = sizeof four;
    }
    const auto send = [&] {
        return ::sendto(raw_[v6], received_.data() + kFrame, length - kFrame, 0,
                        reinterpret_cast<const sockaddr*>(&to), toLength);
    };
    ssize_t sent = send();
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd room{raw_[v6], POLLOUT, 0};
        ::poll(&room, 1, kRoomWaitMs);
        sent = send();
    }
    if (sent < 0) {
        standIn.Request.Open = false;
        return -errno;
    }
    return static_cast<int>(sent);
}

// What the raw socket holds, to each stand-in whose open request it answers.
void TRelay::Forward(bool v6) {
    for (int turn = 0; turn < kForwardTurn; ++turn) {
        sockaddr_storage from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        iovec part{datagram_.data(), datagram_.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(raw_[v6], &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue; // an error the socket held is read once; what follows may be a message
        }
        THelperFrame frame;
        frame.Kind = kDatagram;
        frame.Result = static_cast<std::int32_t>(n);
        frame.Family = v6 ? 6 : 4;
        if (v6) {
            const auto& six = reinterpret_cast<const sockaddr_in6&>(from);
            std::memcpy(frame.Address, &six.sin6_addr, 16);
            frame.ScopeId = six.sin6_scope_id;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
                    std::memcpy(&frame.Ttl, CMSG_DATA(c), sizeof frame.Ttl);
        } else {
            const auto& four = reinterpret_cast<const sockaddr_in&>(from);
            std::memcpy(frame.Address, &four.sin_addr, 4);
        }
        const std::size_t length = static_cast<std::size_t>(n);
        const bool reply = IsEchoReply(v6, datagram_.data(), length);
        for (auto& standIn : standIns_) {
            if (standIn.V6 != v6 || standIn.Gone ||
                !HandsOn(standIn.Request, v6, datagram_.data(), length, frame.Address))
                continue;
            Write(standIn, &frame, datagram_.data(), length);
            if (reply)
                standIn.Request.Open = false;
        }
    }
}

// A stand-in whose queue is full misses what it is handed, as a full socket
// would; one whose program has gone is forgotten.
void TRelay::Write(TStandIn& standIn, const void* frame, const void* data, std::size_t length) {
    iovec parts[2] = {{const_cast<void*>(frame), kFrame}, {const_cast<void*>(data), length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = length > 0 ? 2 : 1;
    if (::sendmsg(standIn.Fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && !Passing(errno) &&
        errno != ENOBUFS && errno != EMSGSIZE)
        standIn.Gone = true;
}

void TRelay::Forget() {
    for (const auto& standIn : standIns_)
        if (standIn.Gone)
            ::close(standIn.Fd);
    std::erase_if(standIns_, [](const TStandIn& standIn) { return standIn.Gone; });
}

} // namespace vandrel
