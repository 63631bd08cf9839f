// The ICMP service stand-in over the real iphlpapi.dll: an echo request to
// loopback comes back as the echo reply to our own request.

#include "IcmpServiceSocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vandrel::TIcmpServiceEntries;
using vandrel::TIcmpServiceSocket;

TEST(IcmpServiceReal, LoopbackAnswersOurRequestWithOurIdentifierSequenceAndData) {
    TIcmpServiceEntries entries;
    const HMODULE library = vandrel::LoadIcmpService(entries);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(entries.CreateFile && entries.CloseHandle && entries.SendEcho2);
    const HANDLE handle = entries.CreateFile();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        // The inner block ends the socket's life before FreeLibrary unmaps the code that its
        // entries point into.
        TIcmpServiceSocket socket(entries, handle);
        socket.SetTtl(128);
        std::vector<std::uint8_t> request(52, 0);
        // Type 8 is an echo request; the checksum in bytes 2 and 3 stays zero.
        request[0] = 8;
        request[4] = 0x34; // identifier 0x1234
        request[5] = 0x12;
        request[6] = 9; // sequence 9
        // The fields are least significant byte first, so 0x78, 0x56 and two zero bytes read as
        // 0x5678.
        request[8] = 0x78;
        request[9] = 0x56; // stamp 0x5678
        // Bytes 20 to 51 are filled, which ends exactly at the 52 bytes sent.
        std::memset(request.data() + 20, 0x45, 32);
        vandrel::TIdSockAddrIn to;
        to.Family = 2;
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        std::memcpy(to.Address, loopback, 4);
        ASSERT_EQ(socket.SendTo(request.data(), 52, to), 52);
        const vandrel::TIdTimeVal wait{2, 0};
        ASSERT_EQ(socket.Wait(&wait), 1);
        std::uint8_t buffer[1024] = {};
        vandrel::TIdDatagramInfo info;
        int failure = 0;
        // 52 is the ICMP message alone, with no IP header in front.
        ASSERT_EQ(socket.ReceiveMessage(buffer, sizeof buffer, info, failure), 52);
        EXPECT_EQ(buffer[0], 0);
        // The comparison starts at byte 4 because type and checksum differ between request and
        // reply; 4 + 48 covers the rest.
        EXPECT_EQ(0, std::memcmp(buffer + 4, request.data() + 4, 48));
        EXPECT_EQ(std::vector<std::uint8_t>(info.Source, info.Source + 4),
                  (std::vector<std::uint8_t>{127, 0, 0, 1}));
        EXPECT_GT(info.Ttl, 0);
    }
    FreeLibrary(library);
}

} // namespace
