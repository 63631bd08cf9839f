// The ICMP datagram socket made from the system's ICMP service, over a
// scripted service: what it hands the service, and how each kind of answer
// comes back as an ICMP datagram socket would give it, and what a wait
// costs when nothing can arrive. The same for the ICMPv6 service, which
// Wine does not carry out (Icmp6CreateFile fails there).

#include "IcmpServiceSocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vandrel::TIcmpServiceEntries;
using vandrel::TIcmpServiceSocket;
using vandrel::TIdDatagramInfo;
using vandrel::TIdQueuedError;
using vandrel::TIdSockAddrIn;
using vandrel::TIdSockAddrIn6;
using vandrel::TIdTimeVal;

// ICMPV6_ECHO_REPLY as the Windows SDK declares it (mingw-w64 does not),
// for the scripted service to answer with.
#pragma pack(push, 1)
struct Ipv6AddressEx {
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    USHORT sin6_addr[8];
    ULONG sin6_scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
    Ipv6AddressEx Address;
    ULONG Status;
    unsigned int RoundTripTime;
};
static_assert(sizeof(Icmpv6EchoReply) == 36);

const std::uint8_t kPeer6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const std::uint8_t kRouter6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// What the scripted service was asked and what it answers. The entry points
// are plain functions, so they reach it through this one object.
struct ScriptedService {
    // Asked:
    std::vector<std::uint8_t> Data;
    IPAddr Destination = 0;
    sockaddr_in6 Source6{};
    sockaddr_in6 Destination6{};
    int Calls6 = 0; // of the ICMPv6 service; Calls counts both
    int Ttl = -1;
    DWORD Timeout = 0;
    int Calls = 0;
    bool Closed = false;
    std::vector<DWORD> Sleeps; // the waits on which nothing could arrive
    // Answered: one reply with this status, or (Replies false) none, with
    // the status as the thread's last error and in the record, as Wine
    // lays them out.
    bool Replies = true;
    ULONG Status = IP_SUCCESS;
    std::uint8_t From[4] = {10, 213, 2, 2};
    std::uint8_t From6[16] = {};
    UCHAR ReplyTtl = 57;
    // The data the echo reply brings back when longer than what was sent
    // (a host that answers with more); a buffer without room for it fails
    // the call, as Wine's service does.
    std::vector<std::uint8_t> LongReply;
    // When set, the service answers only once this event is set, as a
    // network does after a while.
    HANDLE Gate = nullptr;
    volatile LONG ClosedOnThread = 0;
};
ScriptedService service;

HANDLE WINAPI CreateService() {
    return reinterpret_cast<HANDLE>(0x1234);
}
BOOL WINAPI CloseService(HANDLE) {
    service.Closed = true;
    InterlockedExchange(&service.ClosedOnThread, 1);
    return TRUE;
}
DWORD WINAPI SendEcho2(HANDLE, HANDLE, void*, void*, IPAddr destination, LPVOID data, WORD size,
                       PIP_OPTION_INFORMATION options, LPVOID reply, DWORD replySize,
                       DWORD timeout) {
    if (service.Gate)
        WaitForSingleObject(service.Gate, INFINITE);
    ++service.Calls;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    service.Data.assign(bytes, bytes + size);
    service.Destination = destination;
    service.Ttl = options ? options->Ttl : -1;
    service.Timeout = timeout;
    // The reply record, then the data it points at, as the service lays
    // them out in the caller's buffer.
    EXPECT_GE(replySize, sizeof(ICMP_ECHO_REPLY) + size);
    auto* answer = static_cast<ICMP_ECHO_REPLY*>(reply);
    *answer = {};
    std::memcpy(&answer->Address, service.From, 4);
    answer->Status = service.Status;
    answer->Options.Ttl = service.ReplyTtl;
    if (!service.Replies) {
        SetLastError(service.Status);
        return 0;
    }
    const bool isLong = !service.LongReply.empty();
    if (isLong && replySize < sizeof(ICMP_ECHO_REPLY) + service.LongReply.size() + 8) {
        SetLastError(IP_GENERAL_FAILURE);
        return 0;
    }
    answer->DataSize = isLong ? static_cast<WORD>(service.LongReply.size()) : size;
    auto* copy = static_cast<std::uint8_t*>(reply) + sizeof(ICMP_ECHO_REPLY);
    std::memcpy(copy, isLong ? service.LongReply.data() : data, answer->DataSize);
    answer->Data = copy;
    return 1;
}
// The ICMPv6 service writes its record, then the data sent back, and sets
// no data pointer: the record has none.
DWORD WINAPI SendEcho6(HANDLE, HANDLE, void*, void*, sockaddr_in6* source,
                       sockaddr_in6* destination, LPVOID data, WORD size,
                       PIP_OPTION_INFORMATION options, LPVOID reply, DWORD replySize,
                       DWORD timeout) {
    ++service.Calls;
    ++service.Calls6;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    service.Data.assign(bytes, bytes + size);
    service.Source6 = *source;
    service.Destination6 = *destination;
    service.Ttl = options ? options->Ttl : -1;
    service.Timeout = timeout;
    EXPECT_GE(replySize, sizeof(Icmpv6EchoReply) + size + 8);
    Icmpv6EchoReply answer{};
    std::memcpy(answer.Address.sin6_addr, service.From6, 16);
    answer.Status = service.Status;
    std::memcpy(reply, &answer, sizeof answer);
    if (!service.Replies) {
        SetLastError(service.Status);
        return 0;
    }
    std::memcpy(static_cast<std::uint8_t*>(reply) + sizeof answer, data, size);
    return 1;
}
VOID WINAPI RecordSleep(DWORD ms) {
    service.Sleeps.push_back(ms);
}

// An echo request as the engine builds it: identifier 0x0ABC, sequence 7,
// stamp 100, eight zero bytes, 32 bytes of 0x45.
std::vector<std::uint8_t> Request() {
    std::vector<std::uint8_t> r(52, 0);
    r[0] = 8;
    r[4] = 0xBC;
    r[5] = 0x0A;
    r[6] = 7;
    r[8] = 100;
    std::memset(r.data() + 20, 0x45, 32);
    return r;
}

class IcmpServiceSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = ScriptedService{};
        entries.CreateFile = CreateService;
        entries.CloseHandle = CloseService;
        entries.SendEcho2 = SendEcho2;
        entries.CreateFile6 = CreateService;
        entries.SendEcho6 = SendEcho6;
        entries.Sleep = RecordSleep;
        to.Family = 2;
        const std::uint8_t address[4] = {10, 213, 2, 2};
        std::memcpy(to.Address, address, 4);
        std::memcpy(to6.Address, kPeer6, 16);
        to6.ScopeId = 7;
    }

    // Sends the request on a socket of either family, to the peer above.
    int Send(TIcmpServiceSocket& socket, const std::vector<std::uint8_t>& request) {
        const int length = static_cast<int>(request.size());
        return socket.V6() ? socket.SendTo6(request.data(), length, to6)
                           : socket.SendTo(request.data(), length, to);
    }

    TIcmpServiceEntries entries;
    TIdSockAddrIn to;
    TIdSockAddrIn6 to6;
};

// An ICMPv6 echo request as the engine sends it: type 128, checksum left to
// the system.
std::vector<std::uint8_t> Request6() {
    auto r = Request();
    r[0] = 128;
    return r;
}

TEST_F(IcmpServiceSocketTest, HandsTheServiceTheDataAfterTheHeaderWithOurTtlAndTimeOut) {
    {
        TIcmpServiceSocket socket(entries, entries.CreateFile());
        socket.SetTtl(128);
        const auto request = Request();
        EXPECT_EQ(socket.SendTo(request.data(), 52, to), 52);
        EXPECT_EQ(service.Calls, 0); // the exchange happens while waiting
        const TIdTimeVal wait{2, 500'000};
        EXPECT_EQ(socket.Wait(&wait), 1);
        EXPECT_EQ(service.Calls, 1);
        EXPECT_EQ(service.Data, std::vector<std::uint8_t>(request.begin() + 8, request.end()));
        std::uint8_t destination[4];
        std::memcpy(destination, &service.Destination, 4);
        EXPECT_EQ(std::vector<std::uint8_t>(destination, destination + 4),
                  (std::vector<std::uint8_t>{10, 213, 2, 2}));
        EXPECT_EQ(service.Ttl, 128);
        EXPECT_EQ(service.Timeout, 2500u);
        EXPECT_EQ(socket.Wait(&wait), 1); // the answer is still there to read
        EXPECT_EQ(service.Calls, 1);
    }
    EXPECT_TRUE(service.Closed);
}

TEST_F(IcmpServiceSocketTest, AnAnswerReadsAsTheEchoReplyToOurRequest) {
    TIcmpServiceSocket socket(entries, entries.CreateFile());
    const auto request = Request();
    socket.SendTo(request.data(), 52, to);
    ASSERT_EQ(socket.Wait(nullptr), 1);
    EXPECT_EQ(service.Timeout, INFINITE - 1); // without limit

    TIdQueuedError error;
    std::uint8_t buffer[1024] = {};
    EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1);
    TIdDatagramInfo info;
    int failure = 0;
    ASSERT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), 52);
    EXPECT_EQ(buffer[0], 0); // echo reply
    EXPECT_EQ(buffer[4], 0xBC);
    EXPECT_EQ(buffer[5], 0x0A); // our identifier
    EXPECT_EQ(buffer[6], 7);    // our sequence number
    EXPECT_EQ(buffer[8], 100);  // our stamp, so the round trip is ours to time
    EXPECT_EQ(0, std::memcmp(buffer + 8, request.data() + 8, 44));
    std::uint32_t sum = 0; // the message's Internet checksum adds up to zero
    for (int i = 0; i < 52; i += 2)
        sum += static_cast<std::uint32_t>(buffer[i] | buffer[i + 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    EXPECT_EQ(std::vector<std::uint8_t>(info.Source, info.Source + 4),
              (std::vector<std::uint8_t>{10, 213, 2, 2}));
    EXPECT_EQ(info.Ttl, 57);
    // Read once only.
    EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), -1);
    EXPECT_EQ(failure, 10035);
}

TEST_F(IcmpServiceSocketTest, ErrorMessagesFromTheNetworkQueueAsErrors) {
    const struct {
        ULONG Status;
        std::uint8_t Type;
        std::uint8_t Code;
    } rows[] = {
        {IP_DEST_NET_UNREACHABLE, 3, 0},  {IP_DEST_HOST_UNREACHABLE, 3, 1},
        {IP_DEST_PROT_UNREACHABLE, 3, 2}, {IP_DEST_PORT_UNREACHABLE, 3, 3},
        {IP_PACKET_TOO_BIG, 3, 4},        {IP_BAD_ROUTE, 3, 5},
        {IP_TTL_EXPIRED_TRANSIT, 11, 0},  {IP_TTL_EXPIRED_REASSEM, 11, 1},
        {IP_PARAM_PROBLEM, 12, 0},        {IP_SOURCE_QUENCH, 4, 0},
    };
    for (const auto& row : rows) {
        service.Status = row.Status;
        service.From[3] = 1; // a router on the way
        TIcmpServiceSocket socket(entries, entries.CreateFile());
        const auto request = Request();
        socket.SendTo(request.data(), 52, to);
        ASSERT_EQ(socket.Wait(nullptr), 1) << row.Status;
        TIdDatagramInfo info;
        std::uint8_t buffer[1024] = {};
        int failure = 0;
        EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), -1);
        EXPECT_EQ(failure, 10035);
        TIdQueuedError error;
        // The whole request, as the system's stack quotes it: the raw path's
        // 100-byte record.
        ASSERT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), 52) << row.Status;
        EXPECT_TRUE(error.FromIcmp);
        EXPECT_EQ(error.Type, row.Type) << row.Status;
        EXPECT_EQ(error.Code, row.Code) << row.Status;
        EXPECT_EQ(std::vector<std::uint8_t>(error.Offender, error.Offender + 4),
                  (std::vector<std::uint8_t>{10, 213, 2, 1}));
        EXPECT_EQ(std::vector<std::uint8_t>(error.Destination, error.Destination + 4),
                  (std::vector<std::uint8_t>{10, 213, 2, 2}));
        EXPECT_EQ(error.Ttl, 57);
        EXPECT_EQ(0, std::memcmp(buffer, request.data(), 52));
        EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1);
    }
}

// Only the service's time-out is nothing arriving. Every other failure is
// readable at once and fails the read with the number a raw socket fails
// with for the same cause, so that the engine raises the socket error
// report instead of counting an instant time-out.
TEST_F(IcmpServiceSocketTest, OnlyATimeOutIsNothingArrivingAndAFailureFailsTheRead) {
    const struct {
        bool Replies;
        ULONG Status;
        int Number; // 0: a time-out
    } rows[] = {
        {false, IP_REQ_TIMED_OUT, 0},
        {false, IP_GENERAL_FAILURE, 10051}, // no route (Wine: sendto failed)
        {false, ERROR_NETWORK_UNREACHABLE, 10051},
        {false, IP_SUCCESS, 10051}, // no reply, yet no failure named
        {false, ERROR_HOST_UNREACHABLE, 10065},
        {false, IP_NO_RESOURCES, 10055},
        {false, ERROR_NOT_ENOUGH_MEMORY, 10055},
        {false, IP_BUF_TOO_SMALL, 10040},
        {false, IP_BAD_REQ, 10022},
        {false, ERROR_INSUFFICIENT_BUFFER, 10040},
        {false, ERROR_OUTOFMEMORY, 10055},
        {false, IP_OPTION_TOO_BIG, 10042},
        {false, ERROR_INVALID_PARAMETER, 10022},
        {false, ERROR_ACCESS_DENIED, 10013},
        {false, ERROR_INVALID_HANDLE, 10038},
        {false, ERROR_NOT_SUPPORTED, 10045},
        {true, IP_GENERAL_FAILURE, 10051},
        {true, IP_HW_ERROR, 10050}, // the status in the reply record
        {true, IP_BAD_DESTINATION, 10049},
        {true, IP_BAD_OPTION, 10042},
        {false, 12345, 12345}, // unknown: passed on as it is
    };
    for (const bool v6 : {false, true})
        for (const auto& row : rows) {
            service = ScriptedService{};
            service.Replies = row.Replies;
            service.Status = row.Status;
            TIcmpServiceSocket socket(entries, entries.CreateFile(), v6);
            Send(socket, v6 ? Request6() : Request());
            const TIdTimeVal wait{0, 500'000};
            EXPECT_EQ(socket.Wait(&wait), row.Number == 0 ? 0 : 1) << row.Status << " v6 " << v6;
            EXPECT_EQ(service.Timeout, 500u);
            TIdDatagramInfo info;
            TIdQueuedError error;
            std::uint8_t buffer[64];
            EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1) << row.Status;
            int failure = 0;
            EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), -1);
            EXPECT_EQ(failure, row.Number == 0 ? 10035 : row.Number) << row.Status;
            // Reported once, as a socket's pending error is.
            EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), -1);
            EXPECT_EQ(failure, 10035) << row.Status;
            EXPECT_EQ(service.Calls, 1);
            EXPECT_EQ(service.Calls6, v6 ? 1 : 0);
        }
}

// The echo client waits again after passing over a message; such a wait
// must not send the request again, nor end early. Whatever the exchange
// gave, once it has been read, and with nothing sent at all, a wait lasts
// its time-out and finds nothing.
TEST_F(IcmpServiceSocketTest, OneRequestIsOneExchangeAndLaterWaitsFindNothing) {
    const struct {
        bool Replies;
        ULONG Status;
    } rows[] = {
        {true, IP_SUCCESS},
        {true, IP_DEST_HOST_UNREACHABLE},
        {false, IP_REQ_TIMED_OUT},
        {false, IP_GENERAL_FAILURE},
    };
    for (const bool v6 : {false, true})
        for (const auto& row : rows) {
            service = ScriptedService{};
            service.Replies = row.Replies;
            service.Status = row.Status;
            TIcmpServiceSocket socket(entries, entries.CreateFile(), v6);
            Send(socket, v6 ? Request6() : Request());
            const TIdTimeVal wait{1, 250'000};
            socket.Wait(&wait);
            TIdDatagramInfo info;
            TIdQueuedError error;
            std::uint8_t buffer[1024];
            int failure = 0;
            socket.ReceiveError(buffer, sizeof buffer, error);
            socket.ReceiveMessage(buffer, sizeof buffer, info, failure);
            EXPECT_TRUE(service.Sleeps.empty()) << row.Status; // the service waited
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(socket.Wait(&wait), 0) << row.Status;
                EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1);
                EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), -1);
                EXPECT_EQ(failure, 10035);
            }
            EXPECT_EQ(socket.Wait(nullptr), 0);
            EXPECT_EQ(service.Calls, 1) << row.Status;
            EXPECT_EQ(service.Sleeps, (std::vector<DWORD>{1250, 1250, 1250, INFINITE}))
                << row.Status;
        }

    service = ScriptedService{};
    TIcmpServiceSocket idle(entries, entries.CreateFile());
    const TIdTimeVal wait{0, 700'000};
    EXPECT_EQ(idle.Wait(&wait), 0);
    EXPECT_EQ(idle.Wait(nullptr), 0);
    EXPECT_EQ(service.Calls, 0);
    EXPECT_EQ(service.Sleeps, (std::vector<DWORD>{700, INFINITE}));
}

TEST_F(IcmpServiceSocketTest, AReadCutsTheMessageToTheBuffer) {
    TIcmpServiceSocket socket(entries, entries.CreateFile());
    const auto request = Request();
    socket.SendTo(request.data(), 52, to);
    ASSERT_EQ(socket.Wait(nullptr), 1);
    TIdDatagramInfo info;
    std::uint8_t buffer[16] = {};
    int failure = 0;
    EXPECT_EQ(socket.ReceiveMessage(buffer, 10, info, failure), 10);
    EXPECT_EQ(buffer[8], 100);
    EXPECT_EQ(buffer[10], 0); // nothing past the room given
}

// A host may answer with more data than it was sent: 1,472 bytes fill a
// 1,500-byte datagram. The read gets the reply cut to its room, as a raw
// socket's would, not a failure of the exchange.
TEST_F(IcmpServiceSocketTest, AReplyLongerThanTheRequestIsReadCutToTheBuffer) {
    service.LongReply.resize(1472);
    for (std::size_t i = 0; i < service.LongReply.size(); ++i)
        service.LongReply[i] = static_cast<std::uint8_t>(i);
    TIcmpServiceSocket socket(entries, entries.CreateFile());
    const auto request = Request();
    socket.SendTo(request.data(), 52, to);
    ASSERT_EQ(socket.Wait(nullptr), 1);
    TIdDatagramInfo info;
    std::uint8_t buffer[1024] = {};
    int failure = 0;
    ASSERT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), 1024) << failure;
    EXPECT_EQ(buffer[0], 0);                                      // an echo reply
    EXPECT_EQ(0, std::memcmp(buffer + 4, request.data() + 4, 4)); // ours
    EXPECT_EQ(buffer[8], 0);
    EXPECT_EQ(buffer[1023], static_cast<std::uint8_t>(1015));
}

} // namespace

namespace {

TEST_F(IcmpServiceSocketTest, Ipv6HandsTheServiceOurDestinationZoneHopLimitAndData) {
    TIcmpServiceSocket socket(entries, entries.CreateFile6(), true);
    socket.SetTtl(128);
    const auto request = Request6();
    EXPECT_EQ(socket.SendTo6(request.data(), 52, to6), 52);
    const TIdTimeVal wait{2, 500'000};
    EXPECT_EQ(socket.Wait(&wait), 1);
    ASSERT_EQ(service.Calls6, 1);
    EXPECT_EQ(service.Calls, 1); // and not the IPv4 service
    EXPECT_EQ(service.Data, std::vector<std::uint8_t>(request.begin() + 8, request.end()));
    EXPECT_EQ(service.Destination6.sin6_family, AF_INET6);
    EXPECT_EQ(0, std::memcmp(&service.Destination6.sin6_addr, kPeer6, 16));
    EXPECT_EQ(service.Destination6.sin6_scope_id, 7u);
    EXPECT_EQ(service.Destination6.sin6_port, 0);
    // The system picks the source: the unspecified address.
    EXPECT_EQ(service.Source6.sin6_family, AF_INET6);
    const std::uint8_t any[16] = {};
    EXPECT_EQ(0, std::memcmp(&service.Source6.sin6_addr, any, 16));
    EXPECT_EQ(service.Ttl, 128);
    EXPECT_EQ(service.Timeout, 2500u);
}

TEST_F(IcmpServiceSocketTest, Ipv6AnAnswerReadsAsTheEchoReplyToOurRequestWithoutHopLimit) {
    std::memcpy(service.From6, kPeer6, 16);
    TIcmpServiceSocket socket(entries, entries.CreateFile6(), true);
    const auto request = Request6();
    socket.SendTo6(request.data(), 52, to6);
    ASSERT_EQ(socket.Wait(nullptr), 1);
    TIdQueuedError error;
    std::uint8_t buffer[1024] = {};
    EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1);
    TIdDatagramInfo info;
    int failure = 0;
    ASSERT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), 52);
    EXPECT_EQ(buffer[0], 129); // echo reply
    EXPECT_EQ(buffer[1], 0);
    // Our identifier, sequence number, stamp and data.
    EXPECT_EQ(0, std::memcmp(buffer + 4, request.data() + 4, 48));
    EXPECT_EQ(0, std::memcmp(info.Source, kPeer6, 16));
    EXPECT_EQ(info.Ttl, -1); // the service does not tell it
    EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), -1);
    EXPECT_EQ(failure, 10035);
}

TEST_F(IcmpServiceSocketTest, Ipv6ErrorMessagesQueueAsIcmpv6ErrorsQuotingTheRequest) {
    const struct {
        ULONG Status;
        std::uint8_t Type;
        std::uint8_t Code;
    } rows[] = {
        {IP_DEST_NO_ROUTE, 1, 0},
        {IP_DEST_PROHIBITED, 1, 1},
        {IP_DEST_SCOPE_MISMATCH, 1, 2},
        {IP_DEST_ADDR_UNREACHABLE, 1, 3},
        {IP_DEST_PORT_UNREACHABLE, 1, 4},
        {IP_DEST_UNREACHABLE, 1, 0},
        {IP_PACKET_TOO_BIG, 2, 0},
        {IP_HOP_LIMIT_EXCEEDED, 3, 0},
        {IP_REASSEMBLY_TIME_EXCEEDED, 3, 1},
        {IP_PARAMETER_PROBLEM, 4, 0},
        {IP_UNRECOGNIZED_NEXT_HEADER, 4, 1},
    };
    for (const auto& row : rows) {
        service = ScriptedService{};
        service.Status = row.Status;
        std::memcpy(service.From6, kRouter6, 16);
        TIcmpServiceSocket socket(entries, entries.CreateFile6(), true);
        const auto request = Request6();
        socket.SendTo6(request.data(), 52, to6);
        ASSERT_EQ(socket.Wait(nullptr), 1) << row.Status;
        TIdDatagramInfo info;
        std::uint8_t buffer[1024] = {};
        int failure = 0;
        EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), -1);
        EXPECT_EQ(failure, 10035) << row.Status;
        TIdQueuedError error;
        ASSERT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), 52) << row.Status;
        EXPECT_TRUE(error.FromIcmp);
        EXPECT_EQ(error.Type, row.Type) << row.Status;
        EXPECT_EQ(error.Code, row.Code) << row.Status;
        EXPECT_EQ(0, std::memcmp(error.Offender, kRouter6, 16)) << row.Status;
        EXPECT_EQ(0, std::memcmp(error.Destination, kPeer6, 16)) << row.Status;
        EXPECT_EQ(error.Ttl, -1);
        EXPECT_EQ(0, std::memcmp(buffer, request.data(), 52)); // type 128, ours
        EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1);
    }
}

} // namespace

namespace {

// A served wait asks the service once, with the whole time-out, and serves
// the window while the answer is on its way; given up, it leaves the
// service handle to the call still out, which closes it when it returns.
TEST_F(IcmpServiceSocketTest, ServedWaitServesUntilTheAnswerAndCanBeGivenUp) {
    service.Gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto request = Request();
    const TIdTimeVal wait{3, 0};
    {
        TIcmpServiceSocket socket(entries, entries.CreateFile());
        socket.SendTo(request.data(), 52, to);
        int serves = 0;
        EXPECT_EQ(socket.WaitServed(&wait,
                                    [&] {
                                        if (++serves == 3)
                                            SetEvent(service.Gate);
                                        return true;
                                    }),
                  1);
        EXPECT_GE(serves, 3);
        EXPECT_EQ(service.Calls, 1);
        EXPECT_EQ(service.Timeout, 3000u);
        std::uint8_t answer[64] = {};
        TIdDatagramInfo info;
        int error = 0;
        EXPECT_EQ(socket.ReceiveMessage(answer, sizeof answer, info, error), 52);
        EXPECT_EQ(answer[0], 0);
        EXPECT_EQ(answer[6], 7);
        EXPECT_EQ(info.Ttl, 57);
    }
    EXPECT_TRUE(service.Closed);

    service.Closed = false;
    InterlockedExchange(&service.ClosedOnThread, 0);
    ResetEvent(service.Gate);
    {
        TIcmpServiceSocket socket(entries, entries.CreateFile());
        socket.SendTo(request.data(), 52, to);
        int serves = 0;
        EXPECT_EQ(socket.WaitServed(&wait, [&] { return ++serves < 2; }),
                  vandrel::kSelectAbandoned);
        EXPECT_EQ(serves, 2);
    }
    EXPECT_EQ(InterlockedCompareExchange(&service.ClosedOnThread, 0, 0), 0);
    SetEvent(service.Gate);
    for (int i = 0; i < 200 && InterlockedCompareExchange(&service.ClosedOnThread, 0, 0) == 0; ++i)
        Sleep(10);
    EXPECT_EQ(InterlockedCompareExchange(&service.ClosedOnThread, 0, 0), 1);
    CloseHandle(service.Gate);
    service.Gate = nullptr;
}

} // namespace
