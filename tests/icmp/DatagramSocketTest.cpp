// The echo exchange over the ICMP datagram socket that unprivileged users
// get where raw sockets are refused: the same records as over a raw socket.

#include "IcmpDatagramAsRaw.h"
#include "IdIcmpClient.h"
#include "ScriptedSocketApi.h"

#include <gtest/gtest.h>

using namespace vandrel;
using vandrel::testing::ScriptedSocketApi;

namespace {

// An ICMP message as the datagram socket hands it over: no IP header.
std::vector<std::uint8_t> EchoReplyMessage(std::uint16_t sequence, std::uint32_t stamp) {
    std::vector<std::uint8_t> m(52, 0x45);
    std::fill(m.begin(), m.begin() + 20, 0);
    m[6] = static_cast<std::uint8_t>(sequence & 0xFF);
    m[7] = static_cast<std::uint8_t>(sequence >> 8);
    for (int i = 0; i < 4; ++i)
        m[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(stamp >> (8 * i));
    return m;
}

// The start of our echo request as the system quotes it back with an error:
// the system's identifier (its socket's port), our sequence number.
std::vector<std::uint8_t> QuotedRequest(std::uint16_t sequence, std::uint16_t identifier = 0x4321) {
    auto m = EchoReplyMessage(sequence, 1);
    m[0] = 8;
    m[4] = static_cast<std::uint8_t>(identifier & 0xFF);
    m[5] = static_cast<std::uint8_t>(identifier >> 8);
    return m;
}

TIdDatagramInfo From(std::array<std::uint8_t, 4> source, int ttl) {
    TIdDatagramInfo info;
    std::copy(source.begin(), source.end(), info.Source);
    info.Ttl = ttl;
    return info;
}

TIdQueuedError IcmpError(std::uint8_t type, std::uint8_t code,
                         std::array<std::uint8_t, 4> offender) {
    TIdQueuedError e;
    e.FromIcmp = true;
    e.Type = type;
    e.Code = code;
    std::copy(offender.begin(), offender.end(), e.Offender);
    const std::uint8_t destination[4] = {10, 0, 0, 2};
    std::copy(destination, destination + 4, e.Destination);
    e.Ttl = 63;
    return e;
}

} // namespace

class DatagramSocketTest : public ::testing::Test {
protected:
    DatagramSocketTest() {
        api.RefuseRaw = true;
        api.Tick = 9000;
        icmp->Host = "10.0.0.2";
        icmp->OnReply = [this](TComponent*, const TReplyStatus& r) { seen.push_back(r); };
    }

    ScriptedSocketApi api;
    TIdIcmpDatagramAsRaw raw{api};
    std::unique_ptr<TIdIcmpClient> icmp = std::make_unique<TIdIcmpClient>(nullptr, &raw);
    std::vector<TReplyStatus> seen;
};

TEST_F(DatagramSocketTest, RawRefusedForLackOfRightsOpensADatagramSocket) {
    icmp->PingOnce();
    EXPECT_EQ(
        std::vector<std::string>(api.Calls.begin() + 1, api.Calls.begin() + 6),
        (std::vector<std::string>{"socket(2,3,1)", "socket(2,2,1)", "setsockopt(100,0,32513,1,4)",
                                  "setsockopt(100,0,32514,1,4)", "setsockopt(100,0,7,128,4)"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Outcome, rkTimedOut);
    EXPECT_TRUE(api.OpenHandles.empty());
}

TEST_F(DatagramSocketTest, OtherRefusalsDoNotFallBack) {
    const struct {
        bool rawOnly;
        int error;
        int protocol;
    } cases[] = {
        {false, 10013, 1}, // the datagram socket is refused too
        {true, 10024, 1},  // out of descriptors, not of rights
        {true, 10013, 255},
    };
    for (const auto& c : cases) {
        api.Calls.clear();
        api.RefuseRaw = c.rawOnly;
        api.RefuseSocket = !c.rawOnly;
        api.RefuseError = c.error;
        icmp->Protocol = c.protocol;
        try {
            icmp->PingOnce();
            ADD_FAILURE() << c.error << " " << c.protocol;
        } catch (const EIdInvalidSocket& e) {
            EXPECT_EQ(e.Message, "Cannot allocate socket.");
        }
        EXPECT_EQ(api.CountCalls("socket(2,2,"), c.error == 10013 && c.protocol == 1 ? 1 : 0);
        EXPECT_EQ(api.CountCalls("sendto"), 0);
    }
}

TEST_F(DatagramSocketTest, EchoReplyGetsTheHeaderARawSocketWouldShow) {
    api.Messages.push_back({EchoReplyMessage(0, 9000 - 23), From({10, 0, 0, 2}, 57)});
    icmp->PingOnce();
    ASSERT_EQ(seen.size(), 1u);
    const auto& r = seen[0];
    EXPECT_EQ(r.Outcome, rkEchoReply);
    EXPECT_EQ(r.ReceivedBytes, 72);
    EXPECT_EQ(r.SourceAddress, "10.0.0.2");
    EXPECT_EQ(r.IcmpType, 0);
    EXPECT_EQ(r.SequenceNumber, 0);
    EXPECT_EQ(r.RoundTripMs, 23);
    EXPECT_EQ(r.Ttl, 57);
}

TEST_F(DatagramSocketTest, QueuedIcmpErrorsDecodeAsOnARawSocket) {
    const struct {
        std::uint8_t type;
        TReplyOutcome outcome;
    } cases[] = {{3, rkUnreachable}, {11, rkTtlExceeded}};
    for (const auto& c : cases) {
        seen.clear();
        // The failed request as the system quotes it back: the 52 bytes sent.
        api.Errors.push_back(
            {QuotedRequest(icmp->NextSequence()), IcmpError(c.type, 1, {10, 0, 1, 254})});
        icmp->PingOnce();
        ASSERT_EQ(seen.size(), 1u);
        const auto& r = seen[0];
        EXPECT_EQ(r.Outcome, c.outcome);
        EXPECT_EQ(r.IcmpType, c.type);
        EXPECT_EQ(r.SourceAddress, "10.0.1.254");
        EXPECT_EQ(r.ReceivedBytes, 100); // 20 + 8 + 20 + 52, as a raw socket reads it
        EXPECT_EQ(r.RoundTripMs, -1);
        EXPECT_EQ(r.Ttl, 63);
        EXPECT_EQ(api.CountCalls("recvmsg"), 0);
    }
}

// The same ICMP error read off a raw socket, where it arrives whole: an IP
// header, the message's own 8 bytes as the router wrote them, the quoted
// header of the failed request and the request.
std::vector<std::uint8_t> RawIcmpError(std::uint8_t type, std::uint8_t code,
                                       std::array<std::uint8_t, 4> word4to7,
                                       const std::vector<std::uint8_t>& quoted) {
    std::vector<std::uint8_t> d(48 + quoted.size(), 0);
    d[0] = 0x45;
    d[3] = static_cast<std::uint8_t>(d.size());
    d[8] = 63;
    d[9] = 1;
    const std::uint8_t offender[4] = {10, 0, 1, 254};
    std::copy(offender, offender + 4, d.begin() + 12);
    d[20] = type;
    d[21] = code;
    std::copy(word4to7.begin(), word4to7.end(), d.begin() + 24);
    d[28] = 0x45;
    d[37] = 1;
    d[44] = 10;
    d[47] = 2;
    std::copy(quoted.begin(), quoted.end(), d.begin() + 48);
    return d;
}

TEST_F(DatagramSocketTest, QueuedErrorsCarryWhatTheMessageToldAsARawReadWould) {
    const struct {
        std::uint8_t type;
        std::uint8_t code;
        std::uint32_t info; // as the system reports it
        std::array<std::uint8_t, 4> word4to7;
    } cases[] = {
        {3, 4, 1400, {0, 0, 0x05, 0x78}}, // fragmentation needed, next hop MTU 1400
        {3, 4, 576, {0, 0, 0x02, 0x40}},
        {3, 4, 0, {0, 0, 0, 0}}, // a router of before RFC 1191 names none
        {3, 1, 0, {0, 0, 0, 0}},
        {11, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code) + " " +
                     std::to_string(c.info));
        seen.clear();
        // One exchange over a raw socket, then one over the datagram socket;
        // the raw socket reads the identifier as our request carried it.
        api.RefuseRaw = false;
        const std::uint16_t first = icmp->NextSequence();
        api.Datagrams.push_back(
            RawIcmpError(c.type, c.code, c.word4to7, QuotedRequest(first, 0x0ABC)));
        icmp->PingOnce();
        api.RefuseRaw = true;
        auto error = IcmpError(c.type, c.code, {10, 0, 1, 254});
        error.Info = c.info;
        api.Errors.push_back({QuotedRequest(icmp->NextSequence()), error});
        icmp->PingOnce();

        // The sequence number is the quoted request's, never the MTU that
        // stands at bytes 6-7; the rest as a raw read gives it.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].SequenceNumber, first);
        EXPECT_EQ(seen[1].SequenceNumber, first + 1);
        seen[1].SequenceNumber = first;
        EXPECT_EQ(seen[1], seen[0]);
    }
    EXPECT_EQ(api.CountCalls("socket(2,2,1)"), static_cast<int>(std::size(cases)));
}

// The system has matched the identifier already, and where it put one of its
// own on the wire (the port asked for was taken), the answers come back with
// that one: the sequence number tells whose exchange they are.
TEST_F(DatagramSocketTest, TheSequenceNumberTellsTheSystemsMatchesApart) {
    for (std::uint16_t identifier : {std::uint16_t{0x0ABC}, std::uint16_t{0x4321}}) {
        SCOPED_TRACE(identifier);
        seen.clear();
        const std::uint16_t sequence = icmp->NextSequence();
        auto late = EchoReplyMessage(static_cast<std::uint16_t>(sequence - 1), 9000);
        auto ours = EchoReplyMessage(sequence, 9000 - 4);
        for (auto* m : {&late, &ours}) {
            (*m)[4] = static_cast<std::uint8_t>(identifier & 0xFF);
            (*m)[5] = static_cast<std::uint8_t>(identifier >> 8);
        }
        // A late answer to the exchange before, then an error about it, then ours.
        api.Messages.push_back({late, From({10, 0, 0, 2}, 60)});
        api.Errors.push_back({QuotedRequest(static_cast<std::uint16_t>(sequence - 1), identifier),
                              IcmpError(3, 1, {10, 0, 1, 254})});
        api.Messages.push_back({ours, From({10, 0, 0, 2}, 61)});
        icmp->PingOnce();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Outcome, rkEchoReply);
        EXPECT_EQ(seen[0].SequenceNumber, sequence);
        EXPECT_EQ(seen[0].RoundTripMs, 4);
        EXPECT_EQ(seen[0].Ttl, 61);
        EXPECT_TRUE(api.Messages.empty());
        EXPECT_TRUE(api.Errors.empty());

        // An error about this exchange's request is its outcome.
        api.Errors.push_back(
            {QuotedRequest(icmp->NextSequence(), identifier), IcmpError(11, 0, {10, 0, 1, 254})});
        icmp->PingOnce();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].Outcome, rkTtlExceeded);
    }
}

// Where the system gave no time-to-live with an answer, the record shows 0,
// and the header handed on says so.
TEST_F(DatagramSocketTest, AnAnswerWithoutATimeToLiveShowsZero) {
    api.Messages.push_back({EchoReplyMessage(0, 9000), From({10, 0, 0, 2}, -1)});
    icmp->PingOnce();
    api.Errors.push_back({QuotedRequest(1), IcmpError(3, 1, {10, 0, 1, 254})});
    api.Errors.back().Error.Ttl = -1;
    icmp->PingOnce();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Outcome, rkEchoReply);
    EXPECT_EQ(seen[0].Ttl, 0);
    EXPECT_EQ(seen[1].Outcome, rkUnreachable);
    EXPECT_EQ(seen[1].Ttl, 0);
    // A TTL that was given, the highest included, is shown as it came.
    api.Messages.push_back({EchoReplyMessage(2, 9000), From({10, 0, 0, 2}, 255)});
    icmp->PingOnce();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].Ttl, 255);
}

TEST_F(DatagramSocketTest, ErrorsOfTheLocalSystemAreNoAnswer) {
    TIdQueuedError local;
    local.FromIcmp = false;
    api.Errors.push_back({{1, 2, 3}, local});
    icmp->PingOnce();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Outcome, rkTimedOut);

    // Behind such an error the waiting answer is still read.
    seen.clear();
    api.Errors.push_back({{1, 2, 3}, local});
    api.Messages.push_back({EchoReplyMessage(1, 9000), From({10, 0, 0, 2}, 60)});
    icmp->PingOnce();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Outcome, rkEchoReply);

    // And such an error alone does not end the wait: the answer that comes
    // after it, within the time-out, is the exchange's.
    seen.clear();
    api.Errors.push_back({{1, 2, 3}, local});
    int waits = 0;
    api.OnSelect = [&] {
        if (++waits == 2)
            api.Messages.push_back({EchoReplyMessage(2, 9000), From({10, 0, 0, 2}, 60)});
    };
    icmp->PingOnce();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Outcome, rkEchoReply);
    EXPECT_EQ(waits, 2);
}

// A local error can carry what an ICMP error carries: a type and code, and
// our own request (the system queues the datagram it failed to send). Read
// as an ICMP message it would quote our request and end the exchange as
// unreachable, with no router having said a word.
TEST_F(DatagramSocketTest, ALocalErrorAboutOurRequestIsNoAnswerEither) {
    const struct {
        const char* name;
        std::uint8_t type, code;
        TReplyOutcome fromARouter;
    } cases[] = {{"host unreachable", 3, 1, rkUnreachable},
                 {"time exceeded", 11, 0, rkTtlExceeded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        auto local = IcmpError(c.type, c.code, {10, 0, 0, 1});
        local.FromIcmp = false;
        local.Ttl = -1;
        api.Errors.push_back({QuotedRequest(icmp->NextSequence()), local});
        icmp->PingOnce();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Outcome, rkTimedOut);
        EXPECT_EQ(seen[0].SourceAddress, "0.0.0.0");
        EXPECT_TRUE(api.Errors.empty());

        // The same error from a router is the exchange's outcome: the case
        // above is one the exchange would take, but for where it came from.
        seen.clear();
        api.Errors.push_back(
            {QuotedRequest(icmp->NextSequence()), IcmpError(c.type, c.code, {10, 0, 0, 1})});
        icmp->PingOnce();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Outcome, c.fromARouter);
        EXPECT_EQ(seen[0].SourceAddress, "10.0.0.1");
    }
}

TEST_F(DatagramSocketTest, FailedReadRaisesTheReport) {
    api.SelectResult = 1;
    api.RecvResult = -1;
    api.RecvError = 10065;
    try {
        icmp->PingOnce();
        FAIL();
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.Message, "Socket Error # 10065\r\nNo route to host.");
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(DatagramSocketTest, ShortBuffersAreCutLikeARawRead) {
    api.Messages.push_back({EchoReplyMessage(0, 0), From({192, 0, 2, 1}, 64)});
    api.Messages.push_back({EchoReplyMessage(0, 0), From({192, 0, 2, 1}, 64)});
    icmp->SendDatagram("10.0.0.2", 0, "x", 1);
    ASSERT_TRUE(raw.IsDatagram(icmp->RawSocket().Handle()));
    std::uint8_t buffer[30] = {};
    EXPECT_EQ(icmp->RawSocket().ReceiveBytes(buffer, 16), 16);
    EXPECT_EQ(buffer[0], 0x45);
    EXPECT_EQ(buffer[12], 192);
    EXPECT_EQ(icmp->RawSocket().ReceiveBytes(buffer, 30), 30);
    EXPECT_EQ(buffer[8], 64);
    EXPECT_EQ(buffer[26], 0); // the message's sequence bytes follow the header
}

TEST_F(DatagramSocketTest, ANegativeLengthReadsNothingIntoTheBuffer) {
    api.Messages.push_back({EchoReplyMessage(0, 0), From({192, 0, 2, 1}, 64)});
    api.Errors.push_back({std::vector<std::uint8_t>(8, 0x45), IcmpError(3, 1, {10, 0, 0, 1})});
    icmp->SendDatagram("10.0.0.2", 0, "x", 1);
    std::uint8_t buffer[8] = {};
    // First the queued error, then the message: both into no room.
    EXPECT_EQ(icmp->RawSocket().ReceiveBytes(buffer, -1), 0);
    EXPECT_EQ(icmp->RawSocket().ReceiveBytes(buffer, -100), 0);
    EXPECT_EQ(std::count(std::begin(buffer), std::end(buffer), 0), 8);
}
