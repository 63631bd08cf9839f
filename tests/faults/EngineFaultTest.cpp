// Failures of the system beneath the echo engine, planted in the real BSD
// seam: each one is followed by real exchanges with 127.0.0.1 in a private
// network namespace, and the process's descriptors are counted throughout.

#include "FaultySocketApi.h"
#include "IcmpDatagramAsRaw.h"
#include "IdIcmpClient.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

std::string whyNoPrivateNetwork = "not entered";

constexpr int kCannotLoad = static_cast<int>(TIdStackStart::CannotLoad);
constexpr int kInitFailed = static_cast<int>(TIdStackStart::InitFailed);

struct Row {
    const char* Name;
    std::vector<Fault> Faults;
    const char* Host;
    const char* Class; // what the exchange raises; null: it completes
    const char* Message;
    int Number;            // the error number an EIdSocketError carries
    bool LeftOpen;         // a socket stays open after the exchange
    int Events;            // OnReply raised during the faulty exchange
    int Sends;             // datagrams that reached the system
    TReplyOutcome Outcome; // of a completed exchange
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.Name;
}

constexpr Fault RawRefusedForRights{FaultAt::RawSocket, 10013};

// clang-format off
const Row kRows[] = {
    {"lookup: host not found", {{FaultAt::Lookup, 11001}}, "peer.invalid",
     "EIdSocketError", "Socket Error # 11001\r\n", 11001, false, 0, 0, rkError},
    {"lookup: try again", {{FaultAt::Lookup, 11002}}, "peer.invalid",
     "EIdSocketError", "Socket Error # 11002\r\n", 11002, false, 0, 0, rkError},
    {"lookup: no recovery", {{FaultAt::Lookup, 11003}}, "peer.invalid",
     "EIdSocketError", "Socket Error # 11003\r\n", 11003, false, 0, 0, rkError},
    {"lookup: no data", {{FaultAt::Lookup, 11004}}, "peer.invalid",
     "EIdSocketError", "Socket Error # 11004\r\n", 11004, false, 0, 0, rkError},
    {"raw socket refused, out of descriptors", {{FaultAt::RawSocket, 10024}}, "127.0.0.1",
     "EIdInvalidSocket", "Cannot allocate socket.", 0, false, 0, 0, rkError},
    {"raw refused for rights: datagram socket instead", {RawRefusedForRights}, "127.0.0.1",
     nullptr, nullptr, 0, false, 1, 1, rkEchoReply},
    {"raw and datagram sockets both refused", {RawRefusedForRights, {FaultAt::DatagramSocket, 10013}},
     "127.0.0.1", "EIdInvalidSocket", "Cannot allocate socket.", 0, false, 0, 0, rkError},
    // Without them it cannot stand in for a raw socket: closed and refused.
    {"datagram socket's options fail", {RawRefusedForRights, {FaultAt::DatagramOption, 10042}},
     "127.0.0.1", "EIdInvalidSocket", "Cannot allocate socket.", 0, false, 0, 0, rkError},
    {"datagram socket's read fails", {RawRefusedForRights, {FaultAt::Read, 10054}}, "127.0.0.1",
     "EIdSocketError", "Socket Error # 10054\r\nConnection reset by peer.", 10054, true, 0, 1,
     rkError},
    {"TTL option fails", {{FaultAt::TtlOption, 10022}}, "127.0.0.1",
     "EIdSocketError", "Socket Error # 10022\r\nInvalid argument.", 10022, true, 0, 0, rkError},
    {"datagram socket's TTL option fails", {RawRefusedForRights, {FaultAt::TtlOption, 10042}},
     "127.0.0.1", "EIdSocketError", "Socket Error # 10042\r\nBad protocol option.", 10042,
     true, 0, 0, rkError},
    {"send too long", {{FaultAt::Send, 10040}}, "127.0.0.1",
     "EIdPackageSizeTooBig", "Package Size Too Big.", 0, true, 0, 0, rkError},
    {"send fails otherwise", {{FaultAt::Send, 10055}}, "127.0.0.1",
     "EIdSocketError", "Socket Error # 10055\r\nNo buffer space available.", 10055, true, 0, 0,
     rkError},
    {"send reports fewer bytes", {{FaultAt::Send, 0, 51}}, "127.0.0.1",
     "EIdNotAllBytesSent", "Not all bytes sent.", 0, true, 0, 1, rkError},
    {"send reports more bytes", {{FaultAt::Send, 0, 53}}, "127.0.0.1",
     "EIdNotAllBytesSent", "Not all bytes sent.", 0, true, 0, 1, rkError},
    // No fault planted: the namespace has no route but loopback.
    {"send to an unreachable network", {}, "10.213.9.9",
     "EIdSocketError", "Socket Error # 10051\r\nNetwork is unreachable.", 10051, true, 0, 0,
     rkError},
    // The filter only keeps the queue for our answers: refused, the exchange
    // passes over its own request on loopback and takes the reply.
    {"answer filter refused", {{FaultAt::Filter, 10022}}, "127.0.0.1",
     nullptr, nullptr, 0, false, 1, 1, rkEchoReply},
    {"time-out", {{FaultAt::Wait, 0, 0}}, "127.0.0.1",
     nullptr, nullptr, 0, false, 1, 1, rkTimedOut},
    {"wait fails", {{FaultAt::Wait, 10004, -1}}, "127.0.0.1",
     nullptr, nullptr, 0, false, 1, 1, rkTimedOut},
    {"read fails", {{FaultAt::Read, 10054}}, "127.0.0.1",
     "EIdSocketError", "Socket Error # 10054\r\nConnection reset by peer.", 10054, true, 0, 1,
     rkError},
    // The socket's filter keeps our own request on loopback out of its
    // queue: the first read is the reply. Cut before its stamp it is still
    // ours, and undecodable; of another type it is nobody's, and the
    // exchange waits out its time-out.
    {"reply comes up short", {{FaultAt::ReadShort, 0, 30}}, "127.0.0.1",
     "EIdIcmpException", "Not enough bytes received", 0, true, 0, 1, rkError},
    {"reply brings another type", {{FaultAt::ReadRetyped, 0, 13}}, "127.0.0.1",
     nullptr, nullptr, 0, false, 1, 1, rkTimedOut},
    {"library cannot be loaded", {{FaultAt::Startup, 0, kCannotLoad}}, "127.0.0.1",
     "EIdStackCanNotLoadWinsock", "libc could not be loaded.", 0, false, 0, 0, rkError},
    {"library start-up fails", {{FaultAt::Startup, 0, kInitFailed}}, "127.0.0.1",
     "EIdStackInitializationFailed", "Winsock Initialization Error.", 0, false, 0, 0, rkError},
};
// clang-format on

class EngineFaultTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "raw sockets need root";
        ASSERT_EQ(whyNoPrivateNetwork, "");
        ASSERT_EQ(TIdComponent::StackUsers(), 0);
        baseline = OpenDescriptors();
        ASSERT_GT(baseline, 0);
    }

    std::unique_ptr<TIdIcmpClient> NewClient() {
        auto client = std::make_unique<TIdIcmpClient>(nullptr, &raw);
        client->ReceiveTimeout = 2000;
        client->OnReply = [this](TComponent*, const TReplyStatus& r) { seen.push_back(r); };
        return client;
    }

    FaultySocketApi api{SystemSocketApi()};
    TIdIcmpDatagramAsRaw raw{api}; // above the faults, as in the program
    std::vector<TReplyStatus> seen;
    int baseline = 0;
};

TEST_P(EngineFaultTest, FaultThenANormalExchange) {
    const Row& row = GetParam();
    const int sockets = api.Sockets;
    api.Arm(row.Faults);
    std::unique_ptr<TIdIcmpClient> client;
    std::string raised = "nothing";
    std::string message;
    int number = 0;
    try {
        client = NewClient();
        client->Host = row.Host;
        client->PingOnce();
    } catch (const EIdSocketError& e) {
        raised = e.ClassName();
        message = e.Message;
        number = e.ErrorNumber;
    } catch (const Exception& e) {
        raised = e.ClassName();
        message = e.Message;
    }
    EXPECT_EQ(api.Fired, static_cast<int>(row.Faults.size()));
    EXPECT_EQ(raised, row.Class ? row.Class : "nothing");
    EXPECT_EQ(message, row.Message ? row.Message : "");
    EXPECT_EQ(number, row.Number);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(row.Events));
    if (!row.Class) {
        EXPECT_EQ(seen.back().Outcome, row.Outcome);
    }
    EXPECT_EQ(api.Sends, row.Sends);

    if (!client) {
        // The component never came to be: no stack and no user are left,
        // and the next one starts afresh.
        EXPECT_EQ(TIdComponent::StackUsers(), 0);
        EXPECT_EQ(OpenDescriptors(), baseline);
        client = NewClient();
    }
    const bool open = client->RawSocket().HandleAllocated();
    EXPECT_EQ(open, row.LeftOpen);
    EXPECT_EQ(OpenDescriptors(), baseline + (open ? 1 : 0));
    // The record is kept once decoding has ended, whatever fails after.
    EXPECT_EQ(client->LastReply(), row.Events ? seen.back() : TReplyStatus{});

    // A normal exchange: it takes the socket left open, or opens its own,
    // and leaves none behind. It sets the time-to-live on its own socket and
    // on one left open without it; one left open with it keeps it.
    const int opened = api.Sockets - sockets;
    const int ttlOptions = api.TtlOptions;
    bool optionFailed = false;
    for (const Fault& f : row.Faults)
        optionFailed =
            optionFailed || f.At == FaultAt::TtlOption || f.At == FaultAt::DatagramOption;
    client->Host = "127.0.0.1";
    seen.clear();
    ASSERT_NO_THROW(client->PingOnce());
    EXPECT_EQ(api.TtlOptions - ttlOptions, row.LeftOpen && !optionFailed ? 0 : 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Outcome, rkEchoReply);
    EXPECT_EQ(seen[0].SourceAddress, "127.0.0.1");
    EXPECT_EQ(api.Sockets - sockets, opened + (row.LeftOpen ? 0 : 1));
    EXPECT_FALSE(client->RawSocket().HandleAllocated());
    EXPECT_EQ(OpenDescriptors(), baseline);
    EXPECT_EQ(api.Closes, api.Sockets);

    client.reset();
    EXPECT_EQ(OpenDescriptors(), baseline);
    EXPECT_EQ(TIdComponent::StackUsers(), 0);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.Name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, EngineFaultTest, ::testing::ValuesIn(kRows), RowName);

// A host text of 100,000 characters, control characters, an embedded NUL,
// overlong names and the empty text: the lookup fails with host not found
// and nothing is opened or sent. A NUL must never let its prefix through.
TEST(HostTexts, OddTextsAreNotFoundAndNothingIsSent) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the private network namespace needs root";
    ASSERT_EQ(whyNoPrivateNetwork, "");
    using namespace std::string_literals;
    const std::string texts[] = {
        std::string(100000, 'a'),
        std::string(32767, 'a'),
        std::string(253, 'a'),
        std::string(256, 'a'),
        std::string(1026, 'a'),
        "127.0.0.1\n",
        "127.0.0.1\r",
        "127.0.0.1\r\n",
        "127.0.0.1 ",
        "10.0.0.1\tx",
        "localhost\0evil"s,
        "127.0.0.1\0"s,
        "\0localhost"s,
        ""s,
    };
    FaultySocketApi api{DefaultSocketApi()};
    const int baseline = OpenDescriptors();
    TIdIcmpClient client(nullptr, &api);
    int events = 0;
    client.OnReply = [&](TComponent*, const TReplyStatus&) { ++events; };
    for (const auto& text : texts) {
        const std::string shown = text.size() > 40 ? std::to_string(text.size()) + " chars" : text;
        client.Host = text;
        try {
            client.PingOnce();
            ADD_FAILURE() << "pinged [" << shown << "]";
        } catch (const EIdSocketError& e) {
            EXPECT_EQ(e.Message, "Socket Error # 11001\r\n") << shown;
        }
        ASSERT_FALSE(api.Lookups.empty());
        EXPECT_EQ(api.Lookups.back(), text) << "the whole text goes to the lookup";
        EXPECT_EQ(client.Host, text);
    }
    EXPECT_EQ(events, 0);
    EXPECT_EQ(api.Sockets, 0);
    EXPECT_EQ(api.Sends, 0);
    EXPECT_EQ(OpenDescriptors(), baseline);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::geteuid() == 0)
        whyNoPrivateNetwork = EnterPrivateNetwork();
    return RUN_ALL_TESTS();
}
