#pragma once

#include "IdSocketApi.h"

// Windows Sockets 2 ahead of windows.h, whose own include of Windows Sockets
// 1.1 it then leaves out: the ICMPv6 service takes IPv6 socket addresses.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <ipexport.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vandrel {

// The entry points of the system's ICMP services (iphlpapi.dll), for IPv4
// and for IPv6.
struct TIcmpServiceEntries {
    HANDLE(WINAPI* CreateFile)() = nullptr;
    BOOL(WINAPI* CloseHandle)(HANDLE) = nullptr;
    // IcmpSendEcho2, called without event or completion routine: it returns
    // once the answer, an error message or the time-out has come.
    DWORD(WINAPI* SendEcho2)
    (HANDLE, HANDLE, void*, void*, IPAddr, LPVOID, WORD, PIP_OPTION_INFORMATION, LPVOID, DWORD,
     DWORD) = nullptr;
    // Icmp6CreateFile and Icmp6SendEcho2, called as above; the handle is
    // closed with CloseHandle too.
    HANDLE(WINAPI* CreateFile6)() = nullptr;
    DWORD(WINAPI* SendEcho6)
    (HANDLE, HANDLE, void*, void*, sockaddr_in6*, sockaddr_in6*, LPVOID, WORD,
     PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD) = nullptr;
    // kernel32's Sleep: a wait on which nothing can arrive still lasts its
    // time-out, as select's does.
    VOID(WINAPI* Sleep)(DWORD) = nullptr;
};

// Loads iphlpapi.dll and looks its entry points up by name; null when the
// library cannot be loaded (a missing entry point stays null). Sleep is
// always kernel32's.
HMODULE LoadIcmpService(TIcmpServiceEntries& entries);

// An ICMP datagram socket made from the ICMP service, for users whom Windows
// refuses raw sockets; an ICMPv6 one made from the ICMPv6 service likewise.
// It takes the echo request that a raw socket would send, hands the 44 bytes
// after its header to the service, and gives back what an ICMP datagram
// socket would: the echo reply as a message (our identifier, sequence number
// and data, so the round trip is timed from our own stamp) with its sender
// and time-to-live, an error message from the network as a queued error
// quoting our request, or a failure to carry the exchange out (no route, no
// resources...) as the error of the next read, numbered as Windows Sockets
// would number its cause. The service sends its own identifier and sequence
// number on the wire.
//
// One request is one exchange: the service is called once, by the first
// wait after the send. Later waits, and waits with nothing sent, find
// nothing and last their whole time-out.
class TIcmpServiceSocket {
public:
    // service: a handle from CreateFile (CreateFile6 for v6), closed with
    // the socket.
    TIcmpServiceSocket(const TIcmpServiceEntries& entries, HANDLE service, bool v6 = false);
    ~TIcmpServiceSocket();
    TIcmpServiceSocket(const TIcmpServiceSocket&) = delete;
    TIcmpServiceSocket& operator=(const TIcmpServiceSocket&) = delete;

    bool V6() const { return v6_; }
    // The time-to-live, over IPv6 the hop limit, of the requests.
    void SetTtl(int ttl) { ttl_ = ttl; }
    // Keeps the request for the exchange that the next Wait carries out;
    // an answer not yet read is dropped. Each takes its own family's
    // address only.
    int SendTo(const void* request, int length, const TIdSockAddrIn& to);
    int SendTo6(const void* request, int length, const TIdSockAddrIn6& to);
    // 1 when something is there to read: the answer, an error message or a
    // failure; 0 when the time-out (null: without limit) passed without.
    int Wait(const TIdTimeVal* timeout);
    // The same, serving serve every kServeSliceMs meanwhile: the service
    // is then asked on a thread of its own, with the whole time-out.
    // kSelectAbandoned once serve returned false: the exchange is dropped,
    // and the thread closes the service handle when the service returns.
    int WaitServed(const TIdTimeVal* timeout, const TIdWaitServer& serve);
    // The answer, once. -1 when there is none, with error the number to
    // report: the exchange's failure (once), else 10035 ("would block").
    // The ICMPv6 service tells no hop limit: Ttl stays -1.
    int ReceiveMessage(void* buffer, int length, TIdDatagramInfo& info, int& error);
    // The error message and the request it quotes, once; -1 when there is
    // none.
    int ReceiveError(void* buffer, int length, TIdQueuedError& error);

private:
    enum class Held { Nothing, Request, Answer, Error, Failure };

    // One call of the service: what it is asked, and what it answered.
    struct Call {
        TIcmpServiceEntries Entries;
        HANDLE Service = nullptr;
        bool V6 = false;
        int Ttl = 128;
        std::vector<std::uint8_t> Request;
        std::array<std::uint8_t, 16> Destination{};
        std::uint32_t Scope = 0;
        DWORD WaitMs = 0;
        ULONG Status = 0;
        std::array<std::uint8_t, 16> From{};
        int AnswerTtl = -1;
        std::vector<std::uint8_t> Data;
        // Set by whichever of the waiter and the thread is done first; the
        // other then cleans up.
        volatile LONG Done = 0;
    };

    int Keep(const void* request, int length);
    // The wait in milliseconds, INFINITE for none; -1 for a negative one.
    static std::int64_t WaitMs(const TIdTimeVal* timeout);
    Call MakeCall(DWORD waitMs) const;
    int Exchange(DWORD waitMs);
    // Takes the call's answer and tells whether there is something to read.
    int Settle(Call& call);
    // Calls the service; leaves the answer's source, time-to-live and data
    // in the call and returns its status.
    static ULONG Ask(Call& call);
    static ULONG Ask6(Call& call);
    static DWORD WINAPI AskOnThread(LPVOID call);

    TIcmpServiceEntries entries_;
    HANDLE service_;
    bool v6_;
    int ttl_ = 128;
    std::vector<std::uint8_t> request_;
    std::array<std::uint8_t, 16> destination_{}; // an IPv4 one in the first 4 bytes
    std::uint32_t scope_ = 0;
    Held held_ = Held::Nothing;
    int failure_ = 0;                // Windows Sockets number of the exchange's failure
    std::vector<std::uint8_t> data_; // the answer's data, the 44 bytes sent back
    std::array<std::uint8_t, 16> from_{};
    int answerTtl_ = -1;
    std::uint8_t errorType_ = 0;
    std::uint8_t errorCode_ = 0;
};

} // namespace vandrel
