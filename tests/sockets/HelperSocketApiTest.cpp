// The window's side of the raw-socket helper over a scripted seam and a
// helper double: a child process that speaks the helper's protocol on its
// channel as a script says, faults included.

#include "HelperSocketApi.h"
#include "IcmpDatagramAsRaw.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vandrel;
using vandrel::testing::ScriptedSocketApi;

namespace {

constexpr int kWaitMs = 150; // the bounded wait, short for the tests

enum class Hello { Good, BadMagic, BadVersion, OtherIdentifier, Cut, NoFamilies, Silent, Dies };
enum class AtOpen { Grant, RefuseFirst, Silent, Dies, TwoDescriptors, DatagramPair };
enum class AtSend { AnswerAfter, AnswerBefore, Silent, Dies };

struct Script {
    Hello HelloIs = Hello::Good;
    std::uint8_t Families = 3;
    AtOpen OpenIs = AtOpen::Grant;
    AtSend SendIs = AtSend::AnswerAfter;
};

bool SendFrame(int fd, THelperFrame frame, const std::uint8_t* bytes = nullptr,
               std::size_t length = 0, int passed = -1, int passed2 = -1) {
    iovec parts[2] = {{&frame, sizeof frame}, {const_cast<std::uint8_t*>(bytes), length}};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = length > 0 ? 2 : 1;
    if (passed >= 0) {
        const int fds[2] = {passed, passed2};
        const std::size_t count = passed2 >= 0 ? 2 : 1;
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
    }
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) >= 0;
}

// The request handed back as its echo reply, as the helper hands on what its
// raw socket read: over IPv4 behind an IP header from the destination, with
// the time-to-live the request asked for (so the test sees it arrived);
// over IPv6 the message alone, the hop limit in the frame.
void Answer(int fd, const THelperFrame& send, bool v6, const std::uint8_t* request,
            std::size_t length) {
    THelperFrame frame;
    frame.Kind = kDatagram;
    std::vector<std::uint8_t> reply;
    if (!v6) {
        reply.assign(20, 0);
        reply[0] = 0x45;
        reply[8] = static_cast<std::uint8_t>(send.Ttl);
        reply[9] = 1;
        std::memcpy(&reply[12], send.Address, 4);
        std::memcpy(frame.Address, send.Address, 4);
    } else {
        std::memcpy(frame.Address, send.Address, 16);
        frame.ScopeId = send.ScopeId;
        frame.Ttl = send.Ttl;
    }
    reply.insert(reply.end(), request, request + length);
    reply[v6 ? 0 : 20] = v6 ? 129 : 0;
    frame.Result = static_cast<std::int32_t>(reply.size());
    SendFrame(fd, frame, reply.data(), reply.size());
}

[[noreturn]] void RunDouble(int channel, const Script& script) {
    THelperFrame hello;
    hello.Kind = kHello;
    hello.Result = kHelperVersion;
    hello.Family = script.Families;
    for (int i = 0; i < 4; ++i)
        hello.Address[i] = static_cast<std::uint8_t>((kHelperMagic >> (8 * i)) & 0xFF);
    hello.Address[4] = 0xBC; // the scripted seam's process id, 0x0ABC
    hello.Address[5] = 0x0A;
    switch (script.HelloIs) {
    case Hello::Good:
        break;
    case Hello::BadMagic:
        hello.Address[3] ^= 0x20;
        break;
    case Hello::BadVersion:
        hello.Result = kHelperVersion + 1;
        break;
    case Hello::OtherIdentifier:
        hello.Address[5] ^= 0x01; // the high byte only
        break;
    case Hello::NoFamilies:
        hello.Family = 0;
        break;
    case Hello::Cut:
        ::send(channel, &hello, sizeof hello - 1, 0);
        break;
    case Hello::Silent:
        ::pause();
        _exit(0);
    case Hello::Dies:
        _exit(1);
    }
    if (script.HelloIs != Hello::Cut)
        SendFrame(channel, hello);
    std::vector<std::pair<int, bool>> standIns; // fd, IPv6
    int opens = 0;
    for (;;) {
        std::vector<pollfd> polled{{channel, POLLIN, 0}};
        for (const auto& s : standIns)
            polled.push_back({s.first, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0)
            _exit(2);
        if (polled[0].revents) {
            THelperFrame open;
            if (::recv(channel, &open, sizeof open, 0) <= 0)
                _exit(0);
            ++opens;
            THelperFrame opened;
            opened.Kind = kOpened;
            int pair[2];
            const bool datagram = script.OpenIs == AtOpen::DatagramPair;
            ::socketpair(AF_UNIX, datagram ? SOCK_DGRAM : SOCK_SEQPACKET, 0, pair);
            if (script.OpenIs == AtOpen::Silent)
                ::pause();
            if (script.OpenIs == AtOpen::Dies)
                _exit(1);
            if (script.OpenIs == AtOpen::RefuseFirst && opens == 1) {
                opened.Result = -EMFILE;
                SendFrame(channel, opened);
            } else if (script.OpenIs == AtOpen::TwoDescriptors) {
                SendFrame(channel, opened, nullptr, 0, pair[1], pair[0]);
            } else {
                SendFrame(channel, opened, nullptr, 0, pair[1]);
            }
            ::close(pair[1]);
            standIns.emplace_back(pair[0], open.Family == 6);
        }
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (!polled[i].revents)
                continue;
            const int fd = polled[i].fd;
            const bool v6 = standIns[i - 1].second;
            THelperFrame send;
            std::uint8_t request[128];
            iovec parts[2] = {{&send, sizeof send}, {request, sizeof request}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            const ssize_t n = ::recvmsg(fd, &message, 0);
            if (n <= 0) {
                ::close(fd);
                standIns[i - 1].first = -1;
                continue;
            }
            const std::size_t length = static_cast<std::size_t>(n) - sizeof send;
            THelperFrame sent;
            sent.Kind = kSent;
            sent.Result = static_cast<std::int32_t>(length);
            switch (script.SendIs) {
            case AtSend::AnswerAfter:
                SendFrame(fd, sent);
                Answer(fd, send, v6, request, length);
                break;
            case AtSend::AnswerBefore:
                Answer(fd, send, v6, request, length);
                SendFrame(fd, sent);
                break;
            case AtSend::Silent:
                ::pause();
                break;
            case AtSend::Dies:
                _exit(1);
            }
        }
        std::erase_if(standIns, [](const auto& s) { return s.first < 0; });
    }
}

// A seam under test with its helper double: the double is started (forked)
// when the seam first asks for it.
struct Fixture {
    explicit Fixture(Script script = {}, ISocketApi* wrapped = nullptr)
        : api(
              wrapped ? *wrapped : inner,
              [this, script] {
                  ++starts;
                  int pair[2];
                  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
                      return THelperProcess{};
                  const pid_t child = ::fork();
                  if (child == 0) {
                      ::close(pair[0]);
                      RunDouble(pair[1], script);
                  }
                  ::close(pair[1]);
                  process = child;
                  return THelperProcess{pair[0], child};
              },
              kWaitMs) {
        inner.RefuseSocket = true; // neither a raw nor a datagram socket here
    }
    ~Fixture() {
        api.StopHelper();
        if (process > 0)
            ::waitpid(process, nullptr, WNOHANG);
    }
    // Gone for good: killed where it still ran, and reaped.
    bool Reaped() const {
        return process > 0 && ::waitpid(process, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    ScriptedSocketApi inner;
    THelperSocketApi api;
    int starts = 0;
    pid_t process = -1;
};

const std::uint8_t kRequest[52] = {8, 0, 0x12, 0x34, 0xBC, 0x0A, 7, 0};
std::vector<std::uint8_t> Request(bool v6) {
    std::vector<std::uint8_t> r(std::begin(kRequest), std::end(kRequest));
    r[0] = v6 ? 128 : 8;
    return r;
}

int SendRequest(ISocketApi& api, TIdSocket s, bool v6) {
    const auto r = Request(v6);
    if (v6) {
        TIdSockAddrIn6 to;
        to.Address[15] = 1;
        to.ScopeId = 3;
        return api.SendTo6(s, r.data(), static_cast<int>(r.size()), 0, to);
    }
    TIdSockAddrIn to;
    to.Family = Id_PF_INET;
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(to.Address, loopback, 4);
    return api.SendTo(s, r.data(), static_cast<int>(r.size()), 0, to);
}

TIdSocket RawSocket(ISocketApi& api, bool v6) {
    return v6 ? api.Socket(Id_PF_INET6, Id_SOCK_RAW, Id_IPPROTO_ICMPV6)
              : api.Socket(Id_PF_INET, Id_SOCK_RAW, Id_IPPROTO_ICMP);
}

} // namespace

// The helper is asked only where the system refused a raw ICMP socket and an
// ICMP datagram socket for lack of rights; any other answer is the system's.
TEST(HelperSocketApi, AsksTheHelperOnlyWhereTheSeamRefusedRawAndDatagramSockets) {
    const struct {
        const char* name;
        bool refuseSocket, refuseRaw;
        int refuseError, family, type, protocol;
        bool standIn;
        int lastError;
    } cases[] = {
        {"raw granted", false, false, 10013, Id_PF_INET, Id_SOCK_RAW, Id_IPPROTO_ICMP, false, 0},
        {"datagram granted", false, true, 10013, Id_PF_INET, Id_SOCK_RAW, Id_IPPROTO_ICMP, false,
         0},
        {"both refused", true, false, 10013, Id_PF_INET, Id_SOCK_RAW, Id_IPPROTO_ICMP, true, 0},
        {"both refused, IPv6", true, false, 10013, Id_PF_INET6, Id_SOCK_RAW, Id_IPPROTO_ICMPV6,
         true, 0},
        {"no such family", true, false, 10047, Id_PF_INET, Id_SOCK_RAW, Id_IPPROTO_ICMP, false,
         10047},
        {"a UDP socket", true, false, 10013, Id_PF_INET, Id_SOCK_DGRAM, 17, false, 10013},
        {"raw UDP", true, false, 10013, Id_PF_INET, Id_SOCK_RAW, 17, false, 10013},
        {"ICMPv6 on IPv4", true, false, 10013, Id_PF_INET, Id_SOCK_RAW, Id_IPPROTO_ICMPV6, false,
         10013},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketApi system;
        system.RefuseSocket = c.refuseSocket;
        system.RefuseRaw = c.refuseRaw;
        system.RefuseError = c.refuseError;
        TIdIcmpDatagramAsRaw asRaw(system); // as DefaultSocketApi composes them
        Fixture f({}, &asRaw);
        const TIdSocket s = f.api.Socket(c.family, c.type, c.protocol);
        EXPECT_EQ(f.starts, c.standIn ? 1 : 0);
        if (c.standIn) {
            ASSERT_NE(s, Id_INVALID_SOCKET);
            EXPECT_TRUE(system.OpenHandles.empty());
            EXPECT_EQ(f.api.CloseSocket(s), 0);
        } else if (c.lastError != 0) {
            EXPECT_EQ(s, Id_INVALID_SOCKET);
            EXPECT_EQ(f.api.LastError(), c.lastError);
        } else {
            EXPECT_EQ(s, 100); // the system's own
        }
    }
}

// A whole exchange on a stand-in, both families, the answer arriving before
// the send's result and after it: carried out between the seam and the
// helper alone, and read as a raw socket of the seam reads.
TEST(HelperSocketApi, ExchangeOnAStandInNeverReachesTheWrappedSeam) {
    for (const bool v6 : {false, true}) {
        for (const AtSend order : {AtSend::AnswerAfter, AtSend::AnswerBefore}) {
            SCOPED_TRACE(std::string(v6 ? "IPv6" : "IPv4") +
                         (order == AtSend::AnswerBefore ? ", answer first" : ", result first"));
            Script script;
            script.SendIs = order;
            Fixture f(script);
            const TIdSocket s = RawSocket(f.api, v6);
            ASSERT_NE(s, Id_INVALID_SOCKET);
            const std::int32_t ttl = 9;
            const int level = v6 ? Id_IPPROTO_IPV6 : Id_IPPROTO_IP;
            EXPECT_EQ(
                f.api.SetSockOpt(s, level, v6 ? Id_IPV6_UNICAST_HOPS : Id_IP_TTL, &ttl, sizeof ttl),
                0);
            const std::uint8_t identifier[2] = {0xBC, 0x0A};
            EXPECT_EQ(f.api.FilterEchoAnswers(s, v6 ? Id_PF_INET6 : Id_PF_INET, identifier), 0);
            EXPECT_EQ(SendRequest(f.api, s, v6), 52);
            const TIdTimeVal second{1, 0};
            EXPECT_EQ(f.api.Select(s, &second), 1);
            std::uint8_t got[200] = {};
            const int header = v6 ? 40 : 20;
            ASSERT_EQ(f.api.Recv(s, got, sizeof got, 0), header + 52);
            if (v6) {
                EXPECT_EQ(got[0] >> 4, 6);
                EXPECT_EQ(got[6], Id_IPPROTO_ICMPV6);
                EXPECT_EQ(got[7], 9);  // the hop limit the request asked for
                EXPECT_EQ(got[23], 1); // from ::1
                EXPECT_EQ(got[40], 129);
            } else {
                EXPECT_EQ(got[8], 9);
                EXPECT_EQ(got[12], 127);
                EXPECT_EQ(got[15], 1);
                EXPECT_EQ(got[20], 0);
            }
            EXPECT_EQ(std::memcmp(got + header + 4, kRequest + 4, 4), 0);
            // Cut as a raw read is.
            EXPECT_EQ(SendRequest(f.api, s, v6), 52);
            EXPECT_EQ(f.api.SelectServed(s, &second, [] { return true; }), 1);
            std::uint8_t small[10] = {};
            EXPECT_EQ(f.api.Recv(s, small, sizeof small, 0), 10);
            EXPECT_EQ(small[0] >> 4, v6 ? 6 : 4);
            std::uint8_t none[8];
            TIdQueuedError error;
            EXPECT_EQ(f.api.RecvQueuedError(s, none, sizeof none, error), -1);
            EXPECT_EQ(f.api.LastError(), 10035);
            EXPECT_EQ(f.api.Shutdown(s, Id_SD_SEND), 0);
            EXPECT_EQ(f.api.CloseSocket(s), 0);
            const std::vector<std::string> onlyTheRefusal = {v6 ? "socket(23,3,58)"
                                                                : "socket(2,3,1)"};
            EXPECT_EQ(f.inner.Calls, onlyTheRefusal);
        }
    }
}

// A stand-in takes the time-to-live (hop limit) as a raw socket would, and
// accepts asking for the hop limit of each answer; every other option is
// refused, for the helper sets no other.
TEST(HelperSocketApi, OptionsBeyondTheTimeToLiveAreRefused) {
    const struct {
        const char* name;
        bool v6;
        int level, option, value, result, error;
    } cases[] = {
        {"time-to-live 1", false, Id_IPPROTO_IP, Id_IP_TTL, 1, 0, 0},
        {"time-to-live 255", false, Id_IPPROTO_IP, Id_IP_TTL, 255, 0, 0},
        {"the system's time-to-live", false, Id_IPPROTO_IP, Id_IP_TTL, -1, 0, 0},
        {"time-to-live 0", false, Id_IPPROTO_IP, Id_IP_TTL, 0, -1, 10022},
        {"time-to-live 256", false, Id_IPPROTO_IP, Id_IP_TTL, 256, -1, 10022},
        {"IP header included (3)", false, Id_IPPROTO_IP, 3, 1, -1, 10013},
        {"IP options (4)", false, Id_IPPROTO_IP, 4, 1, -1, 10013},
        {"hop limit on IPv4", false, Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, 9, -1, 10013},
        {"receive errors", false, Id_IPPROTO_IP, Id_IP_RECVERR, 1, -1, 10013},
        {"hop limit 9", true, Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, 9, 0, 0},
        {"hop limit 0", true, Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, 0, -1, 10022},
        {"each answer's hop limit", true, Id_IPPROTO_IPV6, Id_IPV6_RECVHOPLIMIT, 1, 0, 0},
        {"time-to-live on IPv6", true, Id_IPPROTO_IP, Id_IP_TTL, 9, -1, 10013},
        {"routing header (57)", true, Id_IPPROTO_IPV6, 57, 1, -1, 10013},
    };
    Fixture f;
    const TIdSocket s4 = RawSocket(f.api, false);
    const TIdSocket s6 = RawSocket(f.api, true);
    ASSERT_NE(s4, Id_INVALID_SOCKET);
    ASSERT_NE(s6, Id_INVALID_SOCKET);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t value = c.value;
        EXPECT_EQ(f.api.SetSockOpt(c.v6 ? s6 : s4, c.level, c.option, &value, sizeof value),
                  c.result);
        if (c.result != 0) {
            EXPECT_EQ(f.api.LastError(), c.error);
        }
    }
    EXPECT_EQ(f.inner.CountCalls("setsockopt"), 0);
}

// A helper that fails its hello, goes silent or dies, at start, at a new
// stand-in or during a send, is given up within the bounded wait: killed and
// reaped, the exchange that waited told 10053 (software caused connection
// abort), and every raw socket after refused as the system refused it, with
// no second helper started.
TEST(HelperSocketApi, FaultyHelperIsGivenUpWithinTheWait) {
    const struct {
        const char* name;
        Script script;
        bool opens; // the first stand-in is had; the send then fails
    } cases[] = {
        {"hello with another magic", {Hello::BadMagic}, false},
        {"hello of another version", {Hello::BadVersion}, false},
        {"hello with another identifier", {Hello::OtherIdentifier}, false},
        {"hello cut short", {Hello::Cut}, false},
        {"hello with no raw socket", {Hello::NoFamilies}, false},
        {"silent at start", {Hello::Silent}, false},
        {"dead at start", {Hello::Dies}, false},
        {"silent at a new stand-in", {Hello::Good, 3, AtOpen::Silent}, false},
        {"dead at a new stand-in", {Hello::Good, 3, AtOpen::Dies}, false},
        {"two descriptors for a stand-in", {Hello::Good, 3, AtOpen::TwoDescriptors}, false},
        {"a datagram socket for a stand-in", {Hello::Good, 3, AtOpen::DatagramPair}, false},
        {"silent at a send", {Hello::Good, 3, AtOpen::Grant, AtSend::Silent}, true},
        {"dead at a send", {Hello::Good, 3, AtOpen::Grant, AtSend::Dies}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.script);
        const auto began = std::chrono::steady_clock::now();
        const TIdSocket s = RawSocket(f.api, false);
        if (c.opens) {
            ASSERT_NE(s, Id_INVALID_SOCKET);
            EXPECT_EQ(SendRequest(f.api, s, false), -1);
            EXPECT_EQ(f.api.LastError(), 10053);
            f.api.CloseSocket(s);
        } else {
            EXPECT_EQ(s, Id_INVALID_SOCKET);
            EXPECT_EQ(f.api.LastError(), 10013);
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - began)
                                .count();
        EXPECT_LT(waited, 3 * kWaitMs);
        EXPECT_TRUE(f.Reaped());
        EXPECT_EQ(RawSocket(f.api, false), Id_INVALID_SOCKET);
        EXPECT_EQ(f.api.LastError(), 10013);
        EXPECT_EQ(RawSocket(f.api, true), Id_INVALID_SOCKET);
        EXPECT_EQ(f.starts, 1);
    }
}

// A refusal of the helper's (past its limit of stand-ins) refuses that one
// socket and keeps the helper; a family it holds no raw socket for is not
// asked for at all.
TEST(HelperSocketApi, RefusalsOfAWorkingHelperKeepIt) {
    Script script;
    script.OpenIs = AtOpen::RefuseFirst;
    script.Families = 1; // IPv4 only
    Fixture f(script);
    EXPECT_EQ(RawSocket(f.api, false), Id_INVALID_SOCKET);
    EXPECT_EQ(f.api.LastError(), 10013);
    EXPECT_EQ(RawSocket(f.api, true), Id_INVALID_SOCKET);
    const TIdSocket s = RawSocket(f.api, false);
    ASSERT_NE(s, Id_INVALID_SOCKET);
    EXPECT_EQ(SendRequest(f.api, s, false), 52);
    EXPECT_EQ(f.starts, 1);
    EXPECT_EQ(::waitpid(f.process, nullptr, WNOHANG), 0); // still running
}

// A stand-in closed by one exchange serves the next without a round trip to
// the helper, and nothing it held reaches the new exchange.
TEST(HelperSocketApi, ClosedStandInServesTheNextExchangeEmpty) {
    Fixture f;
    const TIdSocket s = RawSocket(f.api, false);
    ASSERT_NE(s, Id_INVALID_SOCKET);
    EXPECT_EQ(SendRequest(f.api, s, false), 52);
    const TIdTimeVal second{1, 0};
    EXPECT_EQ(f.api.Select(s, &second), 1); // its answer, left unread
    EXPECT_EQ(f.api.CloseSocket(s), 0);
    // A new one would be another descriptor: the one closed is still open.
    const TIdSocket again = RawSocket(f.api, false);
    EXPECT_EQ(again, s);
    const TIdTimeVal none{0, 0};
    EXPECT_EQ(f.api.Select(again, &none), 0);
    EXPECT_EQ(SendRequest(f.api, again, false), 52);
    EXPECT_EQ(f.api.Select(again, &second), 1);
}

// A child forked from the program after the helper started holds a copy of
// the seam; its ending the helper (as at its exit) ends only its copy.
TEST(HelperSocketApi, AForkedChildLeavesItsParentsHelperAlone) {
    Fixture f;
    const TIdSocket s = RawSocket(f.api, false);
    ASSERT_NE(s, Id_INVALID_SOCKET);
    const pid_t child = ::fork();
    if (child == 0) {
        f.api.StopHelper();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(::waitpid(f.process, nullptr, WNOHANG), 0); // still running
    EXPECT_EQ(SendRequest(f.api, s, false), 52);
}
