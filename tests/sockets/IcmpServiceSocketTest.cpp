// The ICMP datagram socket made from the system's ICMP service, over a
// scripted service: what it hands the service, and how each kind of answer
// comes back as an ICMP datagram socket would give it.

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
using vandrel::TIdTimeVal;

// What the scripted service was asked and what it answers. The entry points
// are plain functions, so they reach it through this one object.
struct ScriptedService {
    // Asked:
    std::vector<std::uint8_t> Data;
    IPAddr Destination = 0;
    int Ttl = -1;
    DWORD Timeout = 0;
    int Calls = 0;
    bool Closed = false;
    // Answered: no reply at all (a time-out), or one with this status.
    bool Replies = true;
    ULONG Status = IP_SUCCESS;
    std::uint8_t From[4] = {10, 213, 2, 2};
    UCHAR ReplyTtl = 57;
};
ScriptedService service;

HANDLE WINAPI CreateService() {
    return reinterpret_cast<HANDLE>(0x1234);
}
BOOL WINAPI CloseService(HANDLE) {
    service.Closed = true;
    return TRUE;
}
DWORD WINAPI SendEcho2(HANDLE, HANDLE, void*, void*, IPAddr destination, LPVOID data, WORD size,
                       PIP_OPTION_INFORMATION options, LPVOID reply, DWORD replySize,
                       DWORD timeout) {
    ++service.Calls;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    service.Data.assign(bytes, bytes + size);
    service.Destination = destination;
    service.Ttl = options ? options->Ttl : -1;
    service.Timeout = timeout;
    if (!service.Replies)
        return 0;
    // The reply record, then the data it points at, as the service lays
    // them out in the caller's buffer.
    EXPECT_GE(replySize, sizeof(ICMP_ECHO_REPLY) + size);
    auto* answer = static_cast<ICMP_ECHO_REPLY*>(reply);
    *answer = {};
    std::memcpy(&answer->Address, service.From, 4);
    answer->Status = service.Status;
    answer->DataSize = size;
    auto* copy = static_cast<std::uint8_t*>(reply) + sizeof(ICMP_ECHO_REPLY);
    std::memcpy(copy, data, size);
    answer->Data = copy;
    answer->Options.Ttl = service.ReplyTtl;
    return 1;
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
        to.Family = 2;
        const std::uint8_t address[4] = {10, 213, 2, 2};
        std::memcpy(to.Address, address, 4);
    }

    TIcmpServiceEntries entries;
    TIdSockAddrIn to;
};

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
    ASSERT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info), 52);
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
    EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info), -1);
}

TEST_F(IcmpServiceSocketTest, ErrorMessagesFromTheNetworkQueueAsErrors) {
    const struct {
        ULONG Status;
        std::uint8_t Type;
        std::uint8_t Code;
    } rows[] = {
        {IP_DEST_NET_UNREACHABLE, 3, 0},  {IP_DEST_HOST_UNREACHABLE, 3, 1},
        {IP_DEST_PORT_UNREACHABLE, 3, 3}, {IP_PACKET_TOO_BIG, 3, 4},
        {IP_TTL_EXPIRED_TRANSIT, 11, 0},  {IP_TTL_EXPIRED_REASSEM, 11, 1},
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
        EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info), -1);
        TIdQueuedError error;
        ASSERT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), 8) << row.Status;
        EXPECT_TRUE(error.FromIcmp);
        EXPECT_EQ(error.Type, row.Type) << row.Status;
        EXPECT_EQ(error.Code, row.Code) << row.Status;
        EXPECT_EQ(std::vector<std::uint8_t>(error.Offender, error.Offender + 4),
                  (std::vector<std::uint8_t>{10, 213, 2, 1}));
        EXPECT_EQ(std::vector<std::uint8_t>(error.Destination, error.Destination + 4),
                  (std::vector<std::uint8_t>{10, 213, 2, 2}));
        EXPECT_EQ(error.Ttl, 57);
        EXPECT_EQ(0, std::memcmp(buffer, request.data(), 8)); // the failed request's header
        EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1);
    }
}

TEST_F(IcmpServiceSocketTest, NoReplyOrAnUnknownStatusIsNothingArriving) {
    for (bool replies : {false, true}) {
        service.Replies = replies;
        service.Status = IP_GENERAL_FAILURE;
        TIcmpServiceSocket socket(entries, entries.CreateFile());
        const auto request = Request();
        socket.SendTo(request.data(), 52, to);
        const TIdTimeVal wait{0, 500'000};
        EXPECT_EQ(socket.Wait(&wait), 0);
        EXPECT_EQ(service.Timeout, 500u);
        TIdDatagramInfo info;
        TIdQueuedError error;
        std::uint8_t buffer[64];
        EXPECT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info), -1);
        EXPECT_EQ(socket.ReceiveError(buffer, sizeof buffer, error), -1);
    }
}

TEST_F(IcmpServiceSocketTest, AReadCutsTheMessageToTheBuffer) {
    TIcmpServiceSocket socket(entries, entries.CreateFile());
    const auto request = Request();
    socket.SendTo(request.data(), 52, to);
    ASSERT_EQ(socket.Wait(nullptr), 1);
    TIdDatagramInfo info;
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(socket.ReceiveMessage(buffer, 10, info), 10);
    EXPECT_EQ(buffer[8], 100);
    EXPECT_EQ(buffer[10], 0); // nothing past the room given
}

} // namespace
