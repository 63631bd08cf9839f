// What a raw ICMP socket with the echo-answer filter queues, message by
// message: each kind is sent to loopback by a raw socket of our own, in a
// network namespace of the test's own, and the filtered socket must queue
// exactly the echo replies with its identifier and the ICMP errors an
// exchange reads. Both forms of the filter are held to it: the program
// loaded once, and the classic one attached where loading is not allowed.

#include "EchoAnswerFilter.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel {
namespace {

std::string whyNoPrivateNetwork;

const std::uint8_t kOurs[2] = {0x12, 0x34};
constexpr std::uint16_t kMarkerSequence = 0xFFFF;

struct Kind {
    const char* Name;
    std::uint8_t Type;
    std::uint8_t Id[2];
    int Queued; // the type of what the socket queues for it; -1 for nothing
};

std::vector<std::uint8_t> Message(std::uint8_t type, const std::uint8_t id[2],
                                  std::uint16_t sequence) {
    std::vector<std::uint8_t> m(16, 0x45);
    m[0] = type;
    m[1] = 0;
    m[2] = m[3] = 0;
    m[4] = id[0];
    m[5] = id[1];
    m[6] = static_cast<std::uint8_t>(sequence >> 8);
    m[7] = static_cast<std::uint8_t>(sequence & 0xFF);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < m.size(); i += 2)
        sum += static_cast<std::uint32_t>(m[i] << 8 | m[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    m[2] = static_cast<std::uint8_t>(~sum >> 8);
    m[3] = static_cast<std::uint8_t>(~sum & 0xFF);
    return m;
}

class Loopback {
public:
    Loopback(bool v6, bool ipOptions) : v6_(v6) {
        sender_ = v6 ? ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                     : ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (ipOptions) {
            // Four no-operation options: a 24-byte IP header, so that the
            // filter must read the header's length to find the ICMP message.
            const std::uint8_t options[4] = {1, 1, 1, 1};
            ::setsockopt(sender_, IPPROTO_IP, IP_OPTIONS, options, sizeof options);
        }
    }
    ~Loopback() { ::close(sender_); }

    void Send(const std::vector<std::uint8_t>& m) const {
        if (v6_) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            ASSERT_EQ(::sendto(sender_, m.data(), m.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(m.size()));
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::sendto(sender_, m.data(), m.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(m.size()));
        }
    }

private:
    bool v6_;
    int sender_;
};

// The types of what the socket queued before the marker (an echo reply of
// ours that every form keeps) arrived.
std::vector<int> QueuedBeforeMarker(int s, bool v6) {
    std::vector<int> types;
    for (;;) {
        pollfd entry{s, POLLIN, 0};
        if (::poll(&entry, 1, 2000) != 1) {
            ADD_FAILURE() << "the marker never came";
            return types;
        }
        std::uint8_t buffer[256];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ADD_FAILURE() << "read failed";
            return types;
        }
        const std::size_t header = v6 ? 0 : 4u * (buffer[0] & 0x0F);
        const std::uint8_t* icmp = buffer + header;
        if (icmp[6] == 0xFF && icmp[7] == 0xFF)
            return types;
        types.push_back(icmp[0]);
    }
}

struct Form {
    const char* Name;
    bool V6;
    bool Load;
    bool IpOptions;
};

class EchoAnswerFilterTest : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!whyNoPrivateNetwork.empty())
            GTEST_SKIP() << whyNoPrivateNetwork;
    }
};

TEST_P(EchoAnswerFilterTest, QueuesOurRepliesAndTheErrorsAlone) {
    const Form form = GetParam();
    const std::uint8_t other[2] = {0x34, 0x12};
    const std::vector<Kind> kinds =
        form.V6 ? std::vector<Kind>{
                      {"our echo reply", 129, {0x12, 0x34}, 129},
                      {"another's echo reply", 129, {0x34, 0x12}, -1},
                      // dropped; the system's reply to it is ours
                      {"our own echo request", 128, {0x12, 0x34}, 129},
                      {"destination unreachable", 1, {0, 0}, 1},
                      {"packet too big", 2, {0, 0}, 2},
                      {"time exceeded", 3, {0, 0}, 3},
                      {"parameter problem", 4, {0, 0}, 4},
                      {"type 0", 0, {0x12, 0x34}, -1},
                      {"type 5", 5, {0x12, 0x34}, -1},
                      {"neighbour solicitation", 135, {0x12, 0x34}, -1},
                  }
                : std::vector<Kind>{
                      {"our echo reply", 0, {0x12, 0x34}, 0},
                      {"another's echo reply", 0, {0x34, 0x12}, -1},
                      // dropped; the system's reply to it is ours
                      {"our own echo request", 8, {0x12, 0x34}, 0},
                      {"destination unreachable", 3, {0, 0}, 3},
                      {"source quench", 4, {0, 0}, 4},
                      {"redirect", 5, {0, 0}, 5},
                      {"time exceeded", 11, {0, 0}, 11},
                      {"parameter problem", 12, {0, 0}, 12},
                      {"timestamp", 13, {0x12, 0x34}, -1},
                      {"type 40", 40, {0x12, 0x34}, -1},
                  };
    const TEchoAnswerFilter filter(form.V6, kOurs, form.Load);
    EXPECT_EQ(filter.Loaded(), form.Load);
    const int s = form.V6 ? ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                          : ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(s, 0);
    const Loopback loopback(form.V6, form.IpOptions);
    // Queued before the filter: discarded by its attach.
    loopback.Send(Message(form.V6 ? 129 : 0, other, 1));
    ASSERT_EQ(filter.Attach(s, true), 0);
    const std::uint8_t marker = form.V6 ? 129 : 0;
    for (const Kind& kind : kinds) {
        loopback.Send(Message(kind.Type, kind.Id, 7));
        loopback.Send(Message(marker, kOurs, kMarkerSequence));
        EXPECT_EQ(QueuedBeforeMarker(s, form.V6),
                  kind.Queued < 0 ? std::vector<int>{} : std::vector<int>{kind.Queued})
            << kind.Name;
    }
    ::close(s);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, EchoAnswerFilterTest,
                         ::testing::Values(Form{"Ipv4Loaded", false, true, false},
                                           Form{"Ipv4Classic", false, false, false},
                                           Form{"Ipv4LoadedLongHeader", false, true, true},
                                           Form{"Ipv4ClassicLongHeader", false, false, true},
                                           Form{"Ipv6Loaded", true, true, false},
                                           Form{"Ipv6Classic", true, false, false}),
                         [](const ::testing::TestParamInfo<Form>& row) {
                             return std::string(row.param.Name);
                         });

} // namespace
} // namespace vandrel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vandrel::whyNoPrivateNetwork = vandrel::testing::EnterPrivateNetwork();
    return RUN_ALL_TESTS();
}
