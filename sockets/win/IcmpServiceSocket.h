#pragma once

#include "IdSocketApi.h"

#include <windows.h>

#include <ipexport.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vandrel {

// The entry points of the system's ICMP service (iphlpapi.dll).
struct TIcmpServiceEntries {
    HANDLE(WINAPI* CreateFile)() = nullptr;
    BOOL(WINAPI* CloseHandle)(HANDLE) = nullptr;
    // IcmpSendEcho2, called without event or completion routine: it returns
    // once the answer, an error message or the time-out has come.
    DWORD(WINAPI* SendEcho2)
    (HANDLE, HANDLE, void*, void*, IPAddr, LPVOID, WORD, PIP_OPTION_INFORMATION, LPVOID, DWORD,
     DWORD) = nullptr;
};

// Loads iphlpapi.dll and looks its entry points up by name; null when the
// library cannot be loaded (a missing entry point stays null).
HMODULE LoadIcmpService(TIcmpServiceEntries& entries);

// An ICMP datagram socket made from the ICMP service, for users whom Windows
// refuses raw sockets. It takes the echo request that a raw socket would
// send, hands the 44 bytes after its header to the service, and gives back
// what an ICMP datagram socket would: the echo reply as a message (our
// identifier, sequence number and data, so the round trip is timed from our
// own stamp) with its sender and time-to-live, or an error message from the
// network as a queued error. The service sends its own identifier and
// sequence number on the wire.
class TIcmpServiceSocket {
public:
    // service: a handle from CreateFile, closed with the socket.
    TIcmpServiceSocket(const TIcmpServiceEntries& entries, HANDLE service);
    ~TIcmpServiceSocket();
    TIcmpServiceSocket(const TIcmpServiceSocket&) = delete;
    TIcmpServiceSocket& operator=(const TIcmpServiceSocket&) = delete;

    void SetTtl(int ttl) { ttl_ = ttl; }
    // Keeps the request for the exchange that Wait carries out.
    int SendTo(const void* request, int length, const TIdSockAddrIn& to);
    // The exchange itself: 1 when an answer or an error message came within
    // the time-out (null: without limit), 0 when none did.
    int Wait(const TIdTimeVal* timeout);
    // The answer, once; -1 when there is none (the caller reports it as
    // "would block").
    int ReceiveMessage(void* buffer, int length, TIdDatagramInfo& info);
    // The error message, once; -1 when there is none.
    int ReceiveError(void* buffer, int length, TIdQueuedError& error);

private:
    enum class Held { Nothing, Answer, Error };

    TIcmpServiceEntries entries_;
    HANDLE service_;
    int ttl_ = 128;
    std::vector<std::uint8_t> request_;
    std::array<std::uint8_t, 4> destination_{};
    Held held_ = Held::Nothing;
    std::vector<std::uint8_t> data_; // the answer's data, the 44 bytes sent back
    std::array<std::uint8_t, 4> from_{};
    int answerTtl_ = -1;
    std::uint8_t errorType_ = 0;
    std::uint8_t errorCode_ = 0;
};

} // namespace vandrel
