// The echo client as an ordinary user gets it: no right to raw sockets, ICMP
// only through the datagram socket that a namespace's ping_group_range
// allows. unprivileged-client.sh builds the namespaces and names them in the
// environment. Each case runs in a child that enters one of them, gives up
// root for good and sends back what it saw; the parent, still root and still
// in the host namespace, judges it, together with the echo requests that a
// capture socket in the child's namespace saw leave.

#include "IcmpDatagramAsRaw.h"
#include "IdIcmpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vandrel::TReplyOutcome;

// Exchanges per case, back to back, each on a socket of its own.
constexpr int kExchanges = 3;
constexpr int kTimeoutMs = 1000;
constexpr unsigned kChildDeadlineS = 60;

// A plain-bytes copy of what the child saw, so it can cross the pipe.
struct SeenReply {
    std::int32_t bytes;
    char from[16];
    std::uint8_t type;
    std::uint16_t seq;
    std::int32_t rtt;
    std::uint8_t ttl;
    TReplyOutcome outcome;
    bool datagramSocket;
};

struct ChildReport {
    char setupFailure[192]; // why the child never got to ping, if it did not
    char exceptionClass[48];
    char exceptionMessage[128];
    std::int32_t pingsReturned;
    std::int32_t replies; // OnReply calls, also those past kExchanges
    SeenReply reply[kExchanges];
};

enum class Range { Open, Closed };

struct EchoCase {
    const char* name;
    Range range;
    const char* host;
    // What every record must hold. No rtt: an echo reply, whose measured
    // delay lies within the time-out. No seq: an ICMP error, whose own
    // header carries none and reads as 0; otherwise the exchange's index
    // plus this.
    TReplyOutcome outcome;
    std::uint8_t type;
    const char* from;
    std::int32_t bytes;
    std::uint8_t ttl;
    std::optional<std::int32_t> rtt;
    std::optional<int> seqFromIndex;
    // Set when the first PingOnce must raise instead.
    const char* exceptionClass = nullptr;
    const char* exceptionMessage = nullptr;
    // Another datagram socket holds the identifier's port before the
    // exchanges, so the system picks the identifier instead.
    bool identifierTaken = false;
};

using vandrel::rkEchoReply;
using vandrel::rkTimedOut;
using vandrel::rkTtlExceeded;
using vandrel::rkUnreachable;
constexpr Range kOpen = Range::Open;
constexpr Range kClosed = Range::Closed;

// ttl: what the answering kernel sent (64) less one per forwarding hop; the
// binding keeps none for the ICMP errors it reads from the error queue. The
// peer's reject comes from the rejected address itself, as Linux sends it;
// time exceeded comes from the router. Errors quote the whole 72-byte request
// behind their 28 bytes of headers: 100 bytes, and the quoted request's
// sequence number is the record's.
// clang-format off
const EchoCase kCases[] = {
    // name           range    host          outcome        type from          bytes ttl rtt seq
    {"Loopback",      kOpen,   "127.0.0.1",  rkEchoReply,   0,   "127.0.0.1",  72,   64, {}, 0},
    {"PeerViaRouter", kOpen,   "10.213.2.2", rkEchoReply,   0,   "10.213.2.2", 72,   63, {}, 0},
    {"SilentPeer",    kOpen,   "10.213.2.3", rkTimedOut,    0,   "0.0.0.0",    0,    0,  0,  1},
    {"Rejecting",     kOpen,   "10.213.2.4", rkUnreachable, 3,   "10.213.2.4", 100,  63, -1, 0},
    {"TtlCut",        kOpen,   "10.213.2.5", rkTtlExceeded, 11,  "10.213.1.2", 100,  64, -1, 0},
    {"RangeClosed",   kClosed, "127.0.0.1",  rkEchoReply,   0,   "",           0,    0,  {}, {},
     "EIdInvalidSocket", "Cannot allocate socket."},
    {"IdentifierTaken", kOpen, "10.213.2.2", rkEchoReply,   0,   "10.213.2.2", 72,   63, {}, 0,
     nullptr, nullptr, true},
    {"IdentifierTakenLoopback", kOpen, "127.0.0.1", rkEchoReply, 0, "127.0.0.1", 72,  64, {}, 0,
     nullptr, nullptr, true},
};
// clang-format on

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

template <std::size_t N>
void CopyText(char (&to)[N], const char* from) {
    std::snprintf(to, N, "%s", from);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The identifier field (bytes 4-5) of every echo request that left a network
// namespace, as it stood on the wire, with the request's sequence number.
struct WireRequest {
    std::uint8_t id[2];
    std::uint16_t seq; // bytes 6-7, least significant first, as the client wrote them
};

// A packet socket in the named namespace, opened by the root parent so that
// the child needs no right of its own to be watched.
int OpenCapture(const std::string& ns) {
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int capture = -1;
    if (home >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
        // Every protocol: a socket for IP alone is not shown what leaves.
        capture = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
        if (::setns(home, CLONE_NEWNET) != 0) {
            // Stuck in the test's namespace: nothing after this could be trusted.
            std::perror("setns back");
            std::abort();
        }
    }
    if (home >= 0)
        ::close(home);
    if (there >= 0)
        ::close(there);
    return capture;
}

// What the capture socket holds: echo requests on their way out, each once
// (loopback also shows them arriving, which is not counted).
std::vector<WireRequest> OutgoingRequests(int capture) {
    std::vector<WireRequest> requests;
    std::uint8_t packet[2048];
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(capture, packet, sizeof packet, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            break;
        if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) || n < 20 ||
            (packet[0] >> 4) != 4 || packet[9] != IPPROTO_ICMP)
            continue;
        const std::size_t h = 4u * (packet[0] & 0x0Fu);
        if (static_cast<std::size_t>(n) < h + 8 || packet[h] != 8)
            continue;
        WireRequest r{};
        r.id[0] = packet[h + 4];
        r.id[1] = packet[h + 5];
        r.seq = static_cast<std::uint16_t>(packet[h + 6] | packet[h + 7] << 8);
        requests.push_back(r);
    }
    return requests;
}

// Takes the identifier's port on an ICMP datagram socket of the child's own,
// kept open until the child ends; null when it could.
const char* TakeIdentifier() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0)
        return "ICMP datagram socket for the identifier";
    const auto pid = static_cast<std::uint32_t>(::getpid());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const std::uint8_t port[2] = {static_cast<std::uint8_t>(pid & 0xFF),
                                  static_cast<std::uint8_t>((pid >> 8) & 0xFF)};
    std::memcpy(&local.sin_port, port, 2);
    if ((pid & 0xFFFF) == 0 || ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return "binding the identifier's port";
    return nullptr;
}

// The user's ICMP must rest on ping_group_range alone: no root to return
// to, no supplementary group that the range might let in, no raw socket.
const char* DropRoot(uid_t uid, gid_t gid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return "dropping root";
    if (::getuid() != uid || ::geteuid() != uid || ::getgid() != gid || ::getegid() != gid)
        return "ids after dropping root";
    if (::getgroups(0, nullptr) != 0)
        return "supplementary groups left";
    if (::setuid(0) == 0)
        return "root regained";
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw >= 0) {
        ::close(raw);
        return "raw ICMP socket still allowed";
    }
    // These are the refusals the binding answers with its datagram socket.
    if (errno != EPERM && errno != EACCES)
        return "raw ICMP socket refused, but not for lack of rights";
    return nullptr;
}

[[noreturn]] void RunChild(const EchoCase& c, const std::string& ns, uid_t uid, gid_t gid, int out,
                           int capture) {
    ::close(capture);
    // A hung exchange ends the child instead of the whole test run.
    ::alarm(kChildDeadlineS);
    ChildReport report{};
    const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const char* failed = nullptr;
    if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0)
        failed = "entering the namespace";
    else
        failed = DropRoot(uid, gid);
    if (!failed && c.identifierTaken)
        failed = TakeIdentifier();
    if (failed) {
        std::snprintf(report.setupFailure, sizeof report.setupFailure, "%s (%s) in %s", failed,
                      std::strerror(errno), ns.c_str());
    } else {
        try {
            vandrel::TIdIcmpClient icmp(nullptr);
            icmp.Host = c.host;
            icmp.ReceiveTimeout = kTimeoutMs;
            // PingOnce closes its socket before it returns, so its kind can
            // only be seen while the answer is being reported.
            icmp.OnReply = [&](vandrel::TComponent*, const vandrel::TReplyStatus& r) {
                if (report.replies < kExchanges) {
                    SeenReply& seen = report.reply[report.replies];
                    seen.bytes = r.ReceivedBytes;
                    CopyText(seen.from, r.SourceAddress.c_str());
                    seen.type = r.IcmpType;
                    seen.seq = r.SequenceNumber;
                    seen.rtt = r.RoundTripMs;
                    seen.ttl = r.Ttl;
                    seen.outcome = r.Outcome;
                    // Asked of the system: the seam's layers are its own business.
                    int type = 0;
                    socklen_t length = sizeof type;
                    seen.datagramSocket = icmp.RawSocket().HandleAllocated() &&
                                          ::getsockopt(static_cast<int>(icmp.RawSocket().Handle()),
                                                       SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
                                          type == SOCK_DGRAM;
                }
                ++report.replies;
            };
            for (int i = 0; i < kExchanges; ++i) {
                icmp.PingOnce();
                ++report.pingsReturned;
            }
        } catch (const vandrel::Exception& e) {
            CopyText(report.exceptionClass, e.ClassName());
            CopyText(report.exceptionMessage, e.Message.c_str());
        } catch (const std::exception& e) {
            CopyText(report.exceptionClass, "std::exception");
            CopyText(report.exceptionMessage, e.what());
        }
    }
    // _exit: the child's copy of the test runner must not go on running tests.
    ::_exit(WriteAll(out, &report, sizeof report) ? 0 : 3);
}

class UnprivilegedClientTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(UnprivilegedClientTest, Exchanges) {
    const EchoCase& c = GetParam();
    const char* nsVar = c.range == Range::Open ? "VP_NS_OPEN" : "VP_NS_CLOSED";
    const char* ns = std::getenv(nsVar);
    const char* userName = std::getenv("VP_TEST_USER");
    const char* groupName = std::getenv("VP_TEST_GROUP");
    ASSERT_TRUE(ns && userName && groupName)
        << nsVar << ", VP_TEST_USER or VP_TEST_GROUP unset: run through unprivileged-client.sh";
    const struct passwd* pw = ::getpwnam(userName);
    const struct group* gr = ::getgrnam(groupName);
    ASSERT_TRUE(pw && gr) << "no user " << userName << " or group " << groupName;
    ASSERT_NE(pw->pw_uid, 0u);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = gr->gr_gid;

    const int capture = OpenCapture(ns);
    ASSERT_GE(capture, 0) << "capture socket in " << ns << ": " << std::strerror(errno);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        RunChild(c, ns, uid, gid, fds[1], capture);
    }
    ::close(fds[1]);
    ChildReport report{};
    const std::size_t got = ReadAll(fds[0], &report, sizeof report);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::vector<WireRequest> wire = OutgoingRequests(capture);
    ::close(capture);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the exchanges were still running after " << kChildDeadlineS << " s";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
    ASSERT_EQ(got, sizeof report);
    ASSERT_STREQ(report.setupFailure, "");

    if (c.exceptionClass) {
        EXPECT_STREQ(report.exceptionClass, c.exceptionClass);
        EXPECT_STREQ(report.exceptionMessage, c.exceptionMessage);
        EXPECT_EQ(report.pingsReturned, 0);
        EXPECT_EQ(report.replies, 0);
        EXPECT_TRUE(wire.empty());
        return;
    }
    ASSERT_STREQ(report.exceptionClass, "") << report.exceptionMessage;
    EXPECT_EQ(report.pingsReturned, kExchanges);
    ASSERT_EQ(report.replies, kExchanges);
    for (int i = 0; i < kExchanges; ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i));
        const SeenReply& r = report.reply[i];
        EXPECT_TRUE(r.datagramSocket);
        EXPECT_STREQ(vandrel::ReplyOutcomeName(r.outcome), vandrel::ReplyOutcomeName(c.outcome));
        EXPECT_EQ(int{r.type}, int{c.type});
        EXPECT_STREQ(r.from, c.from);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(int{r.ttl}, int{c.ttl});
        if (c.rtt) {
            EXPECT_EQ(r.rtt, *c.rtt);
        } else {
            EXPECT_GE(r.rtt, 0);
            EXPECT_LE(r.rtt, kTimeoutMs);
        }
        EXPECT_EQ(r.seq, c.seqFromIndex ? i + *c.seqFromIndex : 0);
    }

    // On the wire each request carries the low 16 bits of the child's process
    // id, least significant byte first, as the client built it; where another
    // socket holds that identifier, whatever the system picked instead.
    const std::uint8_t ours[2] = {static_cast<std::uint8_t>(pid & 0xFF),
                                  static_cast<std::uint8_t>((pid >> 8) & 0xFF)};
    ASSERT_EQ(wire.size(), static_cast<std::size_t>(kExchanges));
    for (int i = 0; i < kExchanges; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const WireRequest& w = wire[static_cast<std::size_t>(i)];
        EXPECT_EQ(w.seq, i);
        const bool same = w.id[0] == ours[0] && w.id[1] == ours[1];
        // A process id whose low 16 bits are 0 asks for no identifier at all.
        if ((pid & 0xFFFF) != 0) {
            EXPECT_EQ(same, !c.identifierTaken)
                << "identifier on the wire " << int{w.id[0]} << " " << int{w.id[1]}
                << ", process id's " << int{ours[0]} << " " << int{ours[1]};
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnprivilegedClientTest, ::testing::ValuesIn(kCases),
                         [](const auto& entry) { return std::string(entry.param.name); });

} // namespace
