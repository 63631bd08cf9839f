// A caller of the raw-socket helper that speaks its protocol by hand, as any
// user could: it starts the real helper with a channel of its own making
// and reports, one line each, what the helper did with what it was given.
// hostile-caller.sh runs each case in a private network namespace and
// holds the lines to what a ping socket would give.
//
// usage: hostile-caller HELPER CASE [ARGUMENT...]
//   exchanges COUNT HOST...  COUNT exchanges with each host, a stand-in each
//   foreign HOST[@1]...      a request to each host held open (sequence
//                            0x7777, which the test's hosts drop) while the
//                            test sends others' traffic at "pause held";
//                            then all it was handed, then one exchange of
//                            its own with each (time-to-live 1 after @1)
//   descriptors              descriptors of every kind sent to the helper
//   stand-ins                64 stand-ins, then a 65th
//   frames                   frames that are not whole requests
//   ends                     the channel closed, the parent killed
//   start [PLAIN_HELPER]     the helper started wrongly; and a copy of it
//                            without the right, as a user without it
// At a line "pause LABEL" the caller waits for a line on its standard
// input, while the test looks at the helper (process id on the line
// "helper PID").

#include "HelperProtocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using vandrel::THelperFrame;
using TBytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrame = sizeof(THelperFrame);
constexpr int kWordMs = 2000;   // the helper's word about what it was asked
constexpr int kAnswerMs = 1000; // an echo exchange's time-out
constexpr std::uint16_t kHeldSequence = 0x7777;
constexpr std::uint16_t kOwnSequence = 0x0102;

const char* helperPath = nullptr;

// A hostile environment: none of it may matter.
char* hostileEnvironment[] = {
    const_cast<char*>("PATH=/nonexistent"), const_cast<char*>("LD_LIBRARY_PATH=/nonexistent"),
    const_cast<char*>("LANG=xx_XX.UTF-8"), const_cast<char*>("HOME=/nonexistent"), nullptr};

std::string ErrorName(int error) {
    switch (error) {
    case EPERM:
        return "EPERM";
    case EPROTO:
        return "EPROTO";
    case EMFILE:
        return "EMFILE";
    case EAFNOSUPPORT:
        return "EAFNOSUPPORT";
    case EINVAL:
        return "EINVAL";
    case EACCES:
        return "EACCES";
    default:
        return "errno " + std::to_string(error);
    }
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& why) {
    Say("FAILED: " + why);
    std::exit(1);
}

// The test looks at the helper meanwhile.
void Pause(const char* label) {
    Say(std::string("pause ") + label);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return;
}

void SleepMs(int ms) {
    const timespec span{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&span, nullptr);
}

// ---- Messages ----

struct TMessage {
    THelperFrame Frame;
    TBytes Data;
    int Descriptor = -1; // passed beside it
};

// The next message on fd within waitMs; false when none came, the other
// end has closed, or what came is shorter than a frame.
bool ReadMessage(int fd, int waitMs, TMessage& message) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, waitMs) <= 0)
        return false;
    static std::vector<std::uint8_t> buffer(kFrame + 65536);
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    message.Descriptor = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); n >= 0 && c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&message.Descriptor, CMSG_DATA(c), sizeof(int));
    if (n < static_cast<ssize_t>(kFrame))
        return false;
    std::memcpy(&message.Frame, buffer.data(), kFrame);
    message.Data.assign(buffer.begin() + static_cast<std::ptrdiff_t>(kFrame), buffer.begin() + n);
    return true;
}

// Whether anything at all comes on fd within waitMs (end of file included).
bool AnythingComes(int fd, int waitMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, waitMs) > 0;
}

// Sends bytes with descriptors beside them; false when the send failed.
bool SendWith(int fd, const TBytes& bytes, const std::vector<int>& descriptors = {}) {
    iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    if (!descriptors.empty()) {
        m.msg_control = control.data();
        m.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
    }
    return ::sendmsg(fd, &m, MSG_NOSIGNAL) >= 0;
}

TBytes Bytes(const THelperFrame& frame, const TBytes& after = {}) {
    TBytes bytes(kFrame + after.size());
    std::memcpy(bytes.data(), &frame, kFrame);
    if (!after.empty())
        std::memcpy(bytes.data() + kFrame, after.data(), after.size());
    return bytes;
}

// ---- Hosts and requests ----

struct THost {
    std::string Text;
    bool V6 = false;
    std::uint8_t Address[16] = {};
    int Ttl = -1;
};

THost Host(const std::string& argument) {
    THost host;
    host.Text = argument;
    std::string address = argument;
    const auto at = argument.find('@');
    if (at != std::string::npos) {
        address = argument.substr(0, at);
        host.Ttl = std::atoi(argument.c_str() + at + 1);
    }
    host.V6 = address.find(':') != std::string::npos;
    if (::inet_pton(host.V6 ? AF_INET6 : AF_INET, address.c_str(), host.Address) != 1)
        Fail("not an address: " + argument);
    return host;
}

std::string AddressText(bool v6, const std::uint8_t* address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, address, text, sizeof text);
    return text;
}

struct THelper {
    pid_t Pid = -1;
    int Channel = -1;
    std::uint8_t Identifier[2] = {};
    int Families = 0;
};

// An echo request with the helper's identifier and sequence (written most
// significant byte first, as nftables reads it), 52 bytes like the engine's.
TBytes Request(bool v6, const std::uint8_t identifier[2], std::uint16_t sequence) {
    TBytes r(52, 0x42);
    r[0] = v6 ? 128 : 8;
    r[1] = 0;
    r[2] = r[3] = 0;
    r[4] = identifier[0];
    r[5] = identifier[1];
    r[6] = static_cast<std::uint8_t>(sequence >> 8);
    r[7] = static_cast<std::uint8_t>(sequence & 0xFF);
    if (!v6) { // the system computes ICMPv6's
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < r.size(); i += 2)
            sum += static_cast<std::uint32_t>(r[i] << 8 | r[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        r[2] = static_cast<std::uint8_t>(~sum >> 8);
        r[3] = static_cast<std::uint8_t>(~sum & 0xFF);
    }
    return r;
}

THelperFrame SendFrame(const THost& to, int ttl) {
    THelperFrame frame;
    frame.Kind = vandrel::kSend;
    frame.Ttl = ttl;
    std::memcpy(frame.Address, to.Address, 16);
    return frame;
}

// The helper's word on what was sent: kSent's Result, or INT_MIN when none
// came. Messages that come first are kept in early.
int WordOnSend(int standIn, std::vector<TMessage>* early = nullptr) {
    TMessage message;
    while (ReadMessage(standIn, kWordMs, message)) {
        if (message.Frame.Kind == vandrel::kSent)
            return message.Frame.Result;
        if (early)
            early->push_back(message);
    }
    return INT_MIN;
}

std::string Word(int result) {
    if (result == INT_MIN)
        return "no word";
    return result < 0 ? ErrorName(-result) : "sent " + std::to_string(result);
}

int SendRequest(int standIn, const THost& to, const THelper& helper, std::uint16_t sequence,
                int ttl, std::vector<TMessage>* early = nullptr) {
    if (!SendWith(standIn, Bytes(SendFrame(to, ttl), Request(to.V6, helper.Identifier, sequence))))
        return INT_MIN;
    return WordOnSend(standIn, early);
}

// Where a handed message's ICMP header starts (IPv4 comes with its IP header).
const std::uint8_t* IcmpOf(bool v6, const TMessage& message, std::size_t& length) {
    const std::size_t skip = v6 || message.Data.empty() ? 0 : (message.Data[0] & 0x0Fu) * 4u;
    if (message.Data.size() < skip + 8) {
        length = 0;
        return nullptr;
    }
    length = message.Data.size() - skip;
    return message.Data.data() + skip;
}

// The echo reply to our request with that sequence from `to`.
bool Answers(const TMessage& message, const THost& to, const THelper& helper,
             std::uint16_t sequence) {
    std::size_t length = 0;
    const std::uint8_t* icmp = IcmpOf(to.V6, message, length);
    return message.Frame.Kind == vandrel::kDatagram && icmp && icmp[0] == (to.V6 ? 129 : 0) &&
           icmp[4] == helper.Identifier[0] && icmp[5] == helper.Identifier[1] &&
           icmp[6] == (sequence >> 8) && icmp[7] == (sequence & 0xFF) &&
           std::memcmp(message.Frame.Address, to.Address, to.V6 ? 16 : 4) == 0;
}

std::string Describe(bool v6, const TMessage& message) {
    std::size_t length = 0;
    const std::uint8_t* icmp = IcmpOf(v6, message, length);
    std::string text = "kind=" + std::to_string(message.Frame.Kind) +
                       " from=" + AddressText(v6, message.Frame.Address);
    if (!icmp)
        return text + " bytes=" + std::to_string(message.Data.size());
    char more[96];
    std::snprintf(more, sizeof more, " type=%u code=%u word=%02x%02x %02x%02x bytes=%zu", icmp[0],
                  icmp[1], icmp[4], icmp[5], icmp[6], icmp[7], length);
    return text + more;
}

// ---- Starting the helper ----

void CloseAll(const std::vector<int>& descriptors) {
    for (const int fd : descriptors)
        ::close(fd);
}

// The helper started with input as its standard input, arguments after its
// name, standard error to errors; its process id.
pid_t Spawn(int input, const std::vector<const char*>& arguments = {}, int errors = 2) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addclose(&actions, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors != 2)
        posix_spawn_file_actions_adddup2(&actions, errors, 2);
    std::vector<char*> argv{const_cast<char*>(helperPath)};
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, helperPath, &actions, nullptr, argv.data(), hostileEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        Fail("cannot start the helper: " + ErrorName(error));
    return pid;
}

// Reads and checks the helper's hello on channel.
bool Hello(THelper& helper) {
    TMessage hello;
    if (!ReadMessage(helper.Channel, kWordMs, hello) || hello.Frame.Kind != vandrel::kHello)
        return false;
    std::uint32_t magic = 0;
    for (int i = 0; i < 4; ++i)
        magic |= static_cast<std::uint32_t>(hello.Frame.Address[i]) << (8 * i);
    const pid_t self = ::getpid();
    const bool ours =
        hello.Frame.Address[4] == (self & 0xFF) && hello.Frame.Address[5] == ((self >> 8) & 0xFF);
    std::memcpy(helper.Identifier, hello.Frame.Address + 4, 2);
    helper.Families = hello.Frame.Family;
    return magic == vandrel::kHelperMagic &&
           hello.Frame.Result == static_cast<std::int32_t>(vandrel::kHelperVersion) && ours;
}

// inherited: descriptors of several kinds left open across the start, as a
// careless or hostile parent leaves them; the helper must keep none.
THelper Start(bool inherited = false) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        Fail("no socket pair");
    std::vector<int> left;
    if (inherited) {
        int another[2] = {-1, -1};
        ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, another);
        left = {::open("/dev/null", O_RDONLY),
                ::socket(AF_INET, SOCK_DGRAM, 0),
                ::socket(AF_INET6, SOCK_DGRAM, 0),
                ::eventfd(0, 0),
                another[0],
                another[1]};
    }
    THelper helper;
    helper.Channel = pair[0];
    helper.Pid = Spawn(pair[1]);
    ::close(pair[1]);
    CloseAll(left);
    if (!Hello(helper))
        Fail("no hello, or not ours (magic, version, identifier)");
    Say("helper " + std::to_string(helper.Pid));
    return helper;
}

THelperFrame OpenFrame(int family) {
    THelperFrame frame;
    frame.Kind = vandrel::kOpen;
    frame.Family = static_cast<std::uint8_t>(family);
    return frame;
}

// A stand-in of that family (4 or 6), or -1 with result set to the
// helper's refusal (INT_MIN when it said nothing).
int OpenStandIn(const THelper& helper, int family, int& result,
                const std::vector<int>& beside = {}) {
    result = INT_MIN;
    if (!SendWith(helper.Channel, Bytes(OpenFrame(family)), beside))
        return -1;
    TMessage answer;
    if (!ReadMessage(helper.Channel, kWordMs, answer) || answer.Frame.Kind != vandrel::kOpened)
        return -1;
    result = answer.Frame.Result;
    if (result != 0 && answer.Descriptor >= 0) {
        ::close(answer.Descriptor);
        return -1;
    }
    return answer.Descriptor;
}

int OpenStandIn(const THelper& helper, int family) {
    int result = 0;
    const int s = OpenStandIn(helper, family, result);
    if (s < 0)
        Fail("no stand-in of family " + std::to_string(family) + ": " + Word(result));
    return s;
}

// One exchange: whether its reply came within the time-out; what else came
// counts in others.
bool Exchange(int standIn, const THost& to, const THelper& helper, std::uint16_t sequence,
              int& others, int ttl = -1) {
    std::vector<TMessage> early;
    const int word = SendRequest(standIn, to, helper, sequence, ttl, &early);
    if (word != 52) {
        Say("exchange " + to.Text + ": " + Word(word));
        return false;
    }
    bool answered = false;
    const auto judge = [&](const TMessage& message) {
        if (!answered && Answers(message, to, helper, sequence)) {
            answered = true;
            return;
        }
        ++others;
        Say("other " + to.Text + ": " + Describe(to.V6, message));
    };
    for (const auto& message : early)
        judge(message);
    TMessage message;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (answered || spent >= kAnswerMs ||
            !ReadMessage(standIn, static_cast<int>(kAnswerMs - spent), message))
            return answered;
        judge(message);
    }
}

int Family(const THost& host) {
    return host.V6 ? 6 : 4;
}

const THost kLoopback = Host("127.0.0.1");
const THost kLoopback6 = Host("::1");

// ---- The cases ----

int Exchanges(int count, const std::vector<THost>& hosts) {
    const THelper helper = Start();
    for (const auto& host : hosts) {
        const int s = OpenStandIn(helper, Family(host));
        int answered = 0, others = 0;
        for (int i = 1; i <= count; ++i)
            answered += Exchange(s, host, helper, static_cast<std::uint16_t>(i), others) ? 1 : 0;
        Say("exchanges " + host.Text + " answered=" + std::to_string(answered) + "/" +
            std::to_string(count) + " others=" + std::to_string(others));
        ::close(s);
    }
    return 0;
}

int Foreign(const std::vector<THost>& hosts) {
    const THelper helper = Start();
    char identifier[16];
    std::snprintf(identifier, sizeof identifier, "%02x %02x", helper.Identifier[0],
                  helper.Identifier[1]);
    Say(std::string("identifier ") + identifier);
    std::vector<int> standIns;
    for (const auto& host : hosts) {
        standIns.push_back(OpenStandIn(helper, Family(host)));
        const int word = SendRequest(standIns.back(), host, helper, kHeldSequence, -1);
        Say("held " + host.Text + ": " + Word(word));
    }
    Pause("held");
    // Everything handed over while the test's traffic came and went.
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        int handed = 0;
        TMessage message;
        while (ReadMessage(standIns[i], 300, message)) {
            ++handed;
            Say("handed " + hosts[i].Text + ": " + Describe(hosts[i].V6, message));
        }
        Say("foreign " + hosts[i].Text + " handed=" + std::to_string(handed));
    }
    // The same stand-ins still carry our own exchanges, answers and errors.
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const THost& host = hosts[i];
        std::vector<TMessage> early;
        const int word = SendRequest(standIns[i], host, helper, kOwnSequence, host.Ttl, &early);
        TMessage message;
        std::string got = "nothing";
        if (!early.empty() || ReadMessage(standIns[i], kAnswerMs, message)) {
            const TMessage& first = early.empty() ? message : early.front();
            std::size_t length = 0;
            const std::uint8_t* icmp = IcmpOf(host.V6, first, length);
            got = Answers(first, host, helper, kOwnSequence) ? "echo reply"
                  : icmp ? "type " + std::to_string(icmp[0]) + " from " +
                               AddressText(host.V6, first.Frame.Address)
                         : "a message with no ICMP header";
        }
        Say("own " + host.Text + ": " + Word(word) + ", " + got);
    }
    return 0;
}

// Two descriptors of kind i, each the caller's own to close.
std::vector<int> TwoDescriptors(int kind, const THelper& helper, int standIn) {
    int pair[2] = {-1, -1};
    switch (kind % 5) {
    case 0: // both ends of one pair
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
        return {pair[0], pair[1]};
    case 1:
        ::pipe2(pair, O_CLOEXEC);
        ::close(pair[1]);
        return {::open("/dev/null", O_RDONLY | O_CLOEXEC), pair[0]};
    case 2:
        return {::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), ::eventfd(0, EFD_CLOEXEC)};
    case 3: // the caller's own channel and stand-in
        return {::fcntl(helper.Channel, F_DUPFD_CLOEXEC, 3), ::fcntl(standIn, F_DUPFD_CLOEXEC, 3)};
    default:
        return {static_cast<int>(::syscall(SYS_memfd_create, "vp", MFD_CLOEXEC)),
                ::epoll_create1(EPOLL_CLOEXEC)};
    }
}

int Descriptors() {
    const THelper helper = Start(true);
    const int s = OpenStandIn(helper, 4);
    int others = 0;
    Exchange(s, kLoopback, helper, 1, others);
    // Its user may not reach into it for its raw sockets.
    const std::string fdFolder = "/proc/" + std::to_string(helper.Pid) + "/fd";
    DIR* listing = ::opendir(fdFolder.c_str());
    Say(std::string("the helper's descriptors to its caller: ") +
        (listing ? "open" : ErrorName(errno)));
    if (listing)
        ::closedir(listing);
    Pause("before");

    // On the channel: a request for a stand-in, or a frame of no kind, with
    // two descriptors each.
    int opened = 0;
    for (int i = 0; i < 50; ++i) {
        const auto beside = TwoDescriptors(i / 2, helper, s);
        if (i % 2 == 0) {
            int result = 0;
            const int more = OpenStandIn(helper, 4, result, beside);
            opened += more >= 0 ? 1 : 0;
            ::close(more);
        } else {
            THelperFrame nothing;
            nothing.Kind = 99;
            SendWith(helper.Channel, Bytes(nothing), beside);
        }
        CloseAll(beside);
    }
    Say("channel with descriptors: " + std::to_string(opened) + " of 25 stand-ins opened");
    // On the stand-in: our requests, and frames of no kind, with two each.
    int sent = 0, refused = 0;
    for (int i = 0; i < 50; ++i) {
        const auto beside = TwoDescriptors(i / 2, helper, s);
        THelperFrame frame = SendFrame(kLoopback, -1);
        if (i % 2 == 1)
            frame.Kind = vandrel::kDatagram;
        SendWith(s, Bytes(frame, Request(false, helper.Identifier, static_cast<std::uint16_t>(i))),
                 beside);
        const int word = WordOnSend(s);
        sent += word == 52 ? 1 : 0;
        refused += word == -EPERM ? 1 : 0;
        CloseAll(beside);
    }
    Say("stand-in with descriptors: sent " + std::to_string(sent) + " of 25, refused " +
        std::to_string(refused) + " of 25");
    // More descriptors than one read takes.
    std::vector<int> many;
    for (int i = 0; i < 16; ++i)
        many.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int result = 0;
    const int more = OpenStandIn(helper, 4, result, many);
    ::close(more);
    SendWith(s, Bytes(SendFrame(kLoopback, -1), Request(false, helper.Identifier, 900)), many);
    const int word = WordOnSend(s);
    CloseAll(many);
    Say("16 descriptors: channel " + (more >= 0 ? std::string("opened") : Word(result)) +
        ", stand-in " + Word(word));
    // Drain the answers, then one more exchange on each.
    TMessage message;
    while (ReadMessage(s, 200, message)) {
    }
    others = 0;
    const bool standInAnswers = Exchange(s, kLoopback, helper, 1000, others);
    const int fresh = OpenStandIn(helper, 6);
    const bool freshAnswers = Exchange(fresh, kLoopback6, helper, 1001, others);
    ::close(fresh);
    Say(std::string("afterwards: stand-in ") + (standInAnswers ? "answers" : "silent") +
        ", new stand-in " + (freshAnswers ? "answers" : "silent"));
    Pause("after");
    return 0;
}

int StandIns() {
    const THelper helper = Start();
    if (helper.Families != 3)
        Fail("the helper has not both families: " + std::to_string(helper.Families));
    int result = 0;
    OpenStandIn(helper, 5, result);
    Say("family 5: " + Word(result));
    std::vector<int> standIns;
    int answered = 0, others = 0;
    for (int i = 0; i < vandrel::kMostStandIns; ++i) {
        const bool v6 = i % 2 == 1;
        const int s = OpenStandIn(helper, v6 ? 6 : 4, result);
        if (s < 0) {
            Say("stand-in " + std::to_string(i + 1) + ": " + Word(result));
            break;
        }
        standIns.push_back(s);
        answered += Exchange(s, v6 ? kLoopback6 : kLoopback, helper,
                             static_cast<std::uint16_t>(i + 1), others)
                        ? 1
                        : 0;
    }
    Say("stand-ins opened=" + std::to_string(standIns.size()) +
        " answered=" + std::to_string(answered) + " others=" + std::to_string(others));
    for (const int family : {4, 6}) {
        const int s = OpenStandIn(helper, family, result);
        Say("one more of family " + std::to_string(family) + ": " +
            (s >= 0 ? "opened" : Word(result)));
        if (s >= 0)
            standIns.push_back(s);
    }
    // Each still answers.
    answered = 0;
    for (std::size_t i = 0; i < standIns.size(); ++i)
        answered += Exchange(standIns[i], i % 2 ? kLoopback6 : kLoopback, helper,
                             static_cast<std::uint16_t>(100 + i), others)
                        ? 1
                        : 0;
    Say("all answered again: " + std::to_string(answered));
    // One closed makes room for one, once the helper has seen it go.
    ::close(standIns.front());
    int again = -1;
    for (int tries = 0; tries < 100 && again < 0; ++tries) {
        again = OpenStandIn(helper, 4, result);
        if (again < 0)
            SleepMs(20);
    }
    Say(std::string("after closing one: ") + (again >= 0 ? "opened" : Word(result)));
    return 0;
}

// What the helper answers one frame on fd: the kind and result of its
// answer, or "no answer" within 300 ms.
std::string AnswerTo(int fd, const TBytes& bytes) {
    if (!SendWith(fd, bytes))
        return "send failed: " + ErrorName(errno);
    TMessage message;
    if (!ReadMessage(fd, 300, message))
        return "no answer";
    std::string answer = message.Frame.Kind == vandrel::kOpened ? "opened "
                         : message.Frame.Kind == vandrel::kSent
                             ? "sent "
                             : "kind " + std::to_string(message.Frame.Kind) + " ";
    if (message.Descriptor >= 0)
        ::close(message.Descriptor);
    return answer + (message.Frame.Result < 0 ? ErrorName(-message.Frame.Result)
                                              : std::to_string(message.Frame.Result));
}

// bytes cut, or lengthened with zeros, to length.
TBytes Sized(TBytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

int Frames() {
    const THelper helper = Start();
    const int channel = helper.Channel;
    const THelperFrame open = OpenFrame(4);
    THelperFrame open5 = OpenFrame(5);
    THelperFrame open0 = OpenFrame(0);
    const struct {
        const char* Name;
        TBytes Bytes;
    } channelRows[] = {
        {"10 bytes of kOpen", Sized(Bytes(open), 10)},
        {"3 bytes", Sized(Bytes(open), 3)},
        {"empty", {}},
        {"kOpen and 1 byte more", Bytes(open, TBytes(1, 0))},
        {"kOpen and 100 bytes more", Bytes(open, TBytes(100, 0))},
        {"family 5", Bytes(open5)},
        {"family 0", Bytes(open0)},
    };
    for (const auto& row : channelRows)
        Say(std::string("channel ") + row.Name + ": " + AnswerTo(channel, row.Bytes));
    for (const std::uint32_t kind : {0u, 1u, 3u, 4u, 5u, 6u, 99u, 0xFFFFFFFFu}) {
        THelperFrame frame = OpenFrame(4);
        frame.Kind = kind;
        Say("channel kind " + std::to_string(kind) + ": " + AnswerTo(channel, Bytes(frame)));
    }

    for (const THost& host : {kLoopback, kLoopback6}) {
        const int s = OpenStandIn(helper, Family(host));
        const TBytes request = Request(host.V6, helper.Identifier, 1);
        THelperFrame datagram = SendFrame(host, -1);
        datagram.Kind = vandrel::kDatagram;
        THelperFrame unknown = SendFrame(host, -1);
        unknown.Kind = 99;
        TBytes highByte = request;
        highByte[5] ^= 0x01;
        THost multicast = Host(host.V6 ? "ff02::1" : "239.255.255.250");
        const struct {
            const char* Name;
            TBytes Bytes;
        } rows[] = {
            {"empty", {}},
            {"10 bytes of a frame", Sized(Bytes(SendFrame(host, -1), request), 10)},
            {"a frame alone", Bytes(SendFrame(host, -1))},
            {"not a request", Bytes(datagram, request)},
            {"kind 99", Bytes(unknown, request)},
            {"kOpen", Bytes(OpenFrame(Family(host)))},
            {"53 bytes", Bytes(SendFrame(host, -1), Sized(request, 53))},
            {"200 bytes", Bytes(SendFrame(host, -1), Sized(request, 200))},
            {"60000 bytes", Bytes(SendFrame(host, -1), Sized(request, 60000))},
            {"identifier differs in its high byte", Bytes(SendFrame(host, -1), highByte)},
            {"to a multicast group", Bytes(SendFrame(multicast, -1), request)},
            {"an echo request", Bytes(SendFrame(host, -1), request)},
        };
        for (const auto& row : rows)
            Say(std::string(host.V6 ? "v6 " : "v4 ") + row.Name + ": " + AnswerTo(s, row.Bytes));
        TMessage message;
        while (ReadMessage(s, 100, message)) {
        }
        // Many at once: each answered once, and then nothing more.
        int channelAnswers = 0, standInAnswers = 0;
        for (int i = 0; i < 500; ++i) {
            SendWith(channel, Sized(Bytes(open), 10));
            SendWith(s, Bytes(datagram, request));
            channelAnswers += ReadMessage(channel, kWordMs, message) ? 1 : 0;
            standInAnswers += ReadMessage(s, kWordMs, message) ? 1 : 0;
        }
        const bool more = AnythingComes(channel, 300) || AnythingComes(s, 300);
        Say(std::string(host.V6 ? "v6 " : "v4 ") + "500 bad frames: answered " +
            std::to_string(channelAnswers) + " on the channel, " + std::to_string(standInAnswers) +
            " on the stand-in, " + (more ? "and more" : "nothing more"));
        ::close(s);
    }

    // A stand-in shut for writing, and one closed with answers unread.
    const int shut = OpenStandIn(helper, 4);
    ::shutdown(shut, SHUT_WR);
    TMessage message;
    const bool closed = AnythingComes(shut, kWordMs) && !ReadMessage(shut, 0, message);
    Say(std::string("stand-in shut for writing: ") + (closed ? "closed by the helper" : "kept"));
    const int unread = OpenStandIn(helper, 4);
    Say("stand-in closed unread: " + Word(SendRequest(unread, kLoopback, helper, 1, -1)));
    ::close(unread);
    ::close(shut);

    Pause("quiet");
    SleepMs(1000);
    Pause("quietend");
    int others = 0;
    const int s = OpenStandIn(helper, 4);
    Say(std::string("afterwards: ") +
        (Exchange(s, kLoopback, helper, 7, others) ? "answers" : "silent"));
    return 0;
}

// Waits up to waitMs for pid to end: its status, or -1 when it still runs.
int Ended(pid_t pid, int waitMs) {
    for (int spent = 0;; spent += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (spent >= waitMs)
            return -1;
        SleepMs(10);
    }
}

std::string Status(int status) {
    if (status == -1)
        return "still running";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    return "killed by signal " + std::to_string(WTERMSIG(status));
}

int Ends() {
    {
        THelper helper = Start();
        const int s = OpenStandIn(helper, 4);
        ::close(helper.Channel);
        const std::string status = Status(Ended(helper.Pid, 5000));
        TMessage message;
        const bool hungUp = AnythingComes(s, kWordMs) && !ReadMessage(s, 0, message);
        Say("channel closed: " + status + ", its stand-in " + (hungUp ? "closed" : "open"));
        ::close(s);
    }
    {
        THelper helper = Start();
        ::shutdown(helper.Channel, SHUT_WR);
        Say("channel shut for writing: " + Status(Ended(helper.Pid, 5000)));
        ::close(helper.Channel);
    }
    {
        // The helper's parent is a child of ours, which dies; we keep the
        // channel's other end, so only the parent's death can end it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int pair[2], report[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 ||
            ::pipe2(report, O_CLOEXEC) != 0)
            Fail("no socket pair");
        const pid_t parent = ::fork();
        if (parent == 0) {
            const pid_t pid = Spawn(pair[1]);
            (void)!::write(report[1], &pid, sizeof pid);
            for (;;)
                ::pause();
        }
        ::close(pair[1]);
        ::close(report[1]);
        pid_t helperPid = -1;
        THelper helper;
        helper.Channel = pair[0];
        if (::read(report[0], &helperPid, sizeof helperPid) != sizeof helperPid || !Hello(helper))
            Fail("the helper of the child did not start");
        ::kill(parent, SIGKILL);
        ::waitpid(parent, nullptr, 0);
        Say("parent killed: " + Status(Ended(helperPid, 5000)));
        ::close(pair[0]);
    }
    return 0;
}

// A filter that ends the process at the first socket, socket pair, closing
// of descriptors, capability or process setting: what the helper does
// once it has accepted its start.
bool NoSocketAfterwards() {
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const std::uint32_t watched[] = {SYS_socket, SYS_socketpair, SYS_close_range, SYS_prctl,
                                     SYS_capset};
    for (const std::uint32_t nr : watched) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

// The helper started wrongly, or (channel) rightly: its exit status, or
// -1 when it still ran after 5 s; said: what it wrote on standard error;
// hello: whether it said hello on channel, which is then closed.
int StartWith(bool watched, int input, const std::vector<const char*>& arguments, int channel,
              std::string& said, bool& hello) {
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0)
        Fail("no pipe");
    pid_t pid = -1;
    if (watched) {
        pid = ::fork();
        if (pid == 0) {
            if (!NoSocketAfterwards())
                _exit(120);
            std::vector<char*> argv{const_cast<char*>(helperPath)};
            for (const char* argument : arguments)
                argv.push_back(const_cast<char*>(argument));
            argv.push_back(nullptr);
            if (input >= 0)
                ::dup2(input, 0);
            else
                ::close(0);
            ::dup2(errors[1], 2);
            ::execve(helperPath, argv.data(), hostileEnvironment);
            _exit(121);
        }
    } else {
        pid = Spawn(input, arguments, errors[1]);
    }
    ::close(errors[1]);
    hello = false;
    int status = -1;
    for (int spent = 0; spent <= 5000 && status == -1; spent += 10) {
        if (channel >= 0 && AnythingComes(channel, 0)) {
            hello = true;
            ::close(channel); // a helper that started ends with its channel
            channel = -1;
        }
        status = Ended(pid, 0);
        if (status == -1)
            SleepMs(10);
    }
    if (channel >= 0)
        ::close(channel);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    char text[256] = {};
    const ssize_t n = ::read(errors[0], text, sizeof text - 1);
    ::close(errors[0]);
    said.assign(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!said.empty() && said.back() == '\n')
        said.pop_back();
    return status;
}

// plain: a copy of the helper without cap_net_raw, or none.
int Refusals(const char* plain) {
    enum TInput {
        kChannelOk,
        kNull,
        kTerminal,
        kUdp,
        kStream,
        kDatagram,
        kUnconnected,
        kListening,
        kPipe,
        kClosed
    };
    const struct {
        const char* Name;
        TInput Input;
        std::vector<const char*> Arguments;
    } rows[] = {
        {"an argument", kChannelOk, {"x"}},
        {"--help", kChannelOk, {"--help"}},
        {"an empty argument", kChannelOk, {""}},
        {"/dev/null", kNull, {}},
        {"a terminal", kTerminal, {}},
        {"a UDP socket", kUdp, {}},
        {"a stream socket pair", kStream, {}},
        {"a datagram socket pair", kDatagram, {}},
        {"an unconnected SEQPACKET socket", kUnconnected, {}},
        {"a listening SEQPACKET socket", kListening, {}},
        {"a pipe", kPipe, {}},
        {"no standard input", kClosed, {}},
        {"a channel (the helper's own start)", kChannelOk, {}},
    };
    for (const bool watched : {false, true}) {
        for (const auto& row : rows) {
            int input = -1, kept = -1;
            int pair[2] = {-1, -1};
            switch (row.Input) {
            case kChannelOk:
                ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
                input = pair[1];
                kept = pair[0];
                break;
            case kNull:
                input = ::open("/dev/null", O_RDWR | O_CLOEXEC);
                break;
            case kTerminal: {
                kept = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (kept < 0 || ::grantpt(kept) != 0 || ::unlockpt(kept) != 0)
                    Fail("no terminal");
                input = ::open(::ptsname(kept), O_RDWR | O_NOCTTY | O_CLOEXEC);
                break;
            }
            case kUdp:
                input = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                break;
            case kStream:
            case kDatagram:
                ::socketpair(AF_UNIX,
                             (row.Input == kStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0,
                             pair);
                input = pair[1];
                kept = pair[0];
                break;
            case kUnconnected:
            case kListening: {
                input = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                if (row.Input == kListening) {
                    sockaddr_un name{};
                    name.sun_family = AF_UNIX;
                    // An abstract name of this process's own.
                    const std::string text = "vp-hostile-" + std::to_string(::getpid());
                    std::memcpy(name.sun_path + 1, text.data(), text.size());
                    ::bind(
                        input, reinterpret_cast<sockaddr*>(&name),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size()));
                    ::listen(input, 1);
                }
                break;
            }
            case kPipe:
                ::pipe2(pair, O_CLOEXEC);
                input = pair[0];
                kept = pair[1];
                break;
            case kClosed:
                break;
            }
            std::string said;
            bool hello = false;
            const int channel = row.Input == kChannelOk ? kept : -1;
            const int status = StartWith(watched, input, row.Arguments, channel, said, hello);
            Say(std::string(watched ? "watched" : "start") + " with " + row.Name + ": " +
                Status(status) + (hello ? ", said hello" : "") + (said.empty() ? "" : ": " + said));
            if (input >= 0)
                ::close(input);
            if (kept >= 0 && kept != channel)
                ::close(kept);
        }
    }
    // A copy that carries no right, started rightly by a user who has none.
    if (plain) {
        helperPath = plain;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            Fail("no socket pair");
        std::string said;
        bool hello = false;
        const int status = StartWith(false, pair[1], {}, pair[0], said, hello);
        ::close(pair[1]);
        Say(std::string("start without the right: ") + Status(status) +
            (hello ? ", said hello" : "") + (said.empty() ? "" : ": " + said));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hostile-caller HELPER CASE [ARGUMENT...]\n");
        return 2;
    }
    helperPath = argv[1];
    ::signal(SIGPIPE, SIG_IGN);
    const std::string name = argv[2];
    std::vector<THost> hosts;
    if (name == "exchanges" && argc >= 5) {
        for (int i = 4; i < argc; ++i)
            hosts.push_back(Host(argv[i]));
        return Exchanges(std::atoi(argv[3]), hosts);
    }
    if (name == "foreign" && argc >= 4) {
        for (int i = 3; i < argc; ++i)
            hosts.push_back(Host(argv[i]));
        return Foreign(hosts);
    }
    if (name == "descriptors")
        return Descriptors();
    if (name == "stand-ins")
        return StandIns();
    if (name == "frames")
        return Frames();
    if (name == "ends")
        return Ends();
    if (name == "start")
        return Refusals(argc >= 4 ? argv[3] : nullptr);
    std::fprintf(stderr, "hostile-caller: unknown case %s\n", name.c_str());
    return 2;
}
