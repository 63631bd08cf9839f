#pragma once

// Where the system grants this user neither a raw ICMP socket nor an ICMP
// datagram (ping) socket, the raw sockets may come from vandrel-ping-helper,
// a small program installed beside this one that alone holds the
// raw-network capability (helper/HelperProtocol.h). THelperSocketApi wraps
// the seam: every call goes to the seam it wraps, except that a raw ICMP
// (ICMPv6) socket the seam refuses is asked of the helper, and every call on
// such a stand-in is carried out here, as a raw socket would answer it.

#include "HelperProtocol.h"
#include "IdSocketApi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace vandrel {

// A started helper: the program's end of its channel and its process id
// (-1 where there is no process to end). Channel -1: none could be started.
struct THelperProcess {
    int Channel = -1;
    pid_t Process = -1;
};
using THelperStart = std::function<THelperProcess()>;

// How long the program waits for the helper's word about what it just asked
// (its hello, a stand-in, a send): local work of microseconds. A helper
// stopped or silent this long is given up.
inline constexpr int kHelperWaitMs = 1000;

class THelperSocketApi final : public ISocketApi {
public:
    // start is called once, at the first raw socket the seam refuses.
    THelperSocketApi(ISocketApi& inner, THelperStart start, int waitMs = kHelperWaitMs);
    ~THelperSocketApi() override;
    THelperSocketApi(const THelperSocketApi&) = delete;
    THelperSocketApi& operator=(const THelperSocketApi&) = delete;

    // Ends the helper (at the end of its channel, or killed) and reaps it;
    // raw sockets the seam refuses are refused from then on.
    void StopHelper();

    TIdStackStart Startup() override { return Inner().Startup(); }
    std::string LibraryName() const override { return inner_.LibraryName(); }
    void Cleanup() override { Inner().Cleanup(); }
    TIdSocket Socket(int family, int type, int protocol) override;
    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override;
    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override;
    int Select(TIdSocket s, const TIdTimeVal* timeout) override;
    int SelectServed(TIdSocket s, const TIdTimeVal* timeout, const TIdWaitServer& serve) override;
    int Recv(TIdSocket s, void* buffer, int length, int flags) override;
    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override;
    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override;
    int FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) override;
    int Shutdown(TIdSocket s, int how) override;
    int CloseSocket(TIdSocket s) override;
    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        return Inner().LookupHost(name, address);
    }
    int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                const TIdSockAddrIn6& to) override;
    int LookupHost6(const std::string& name, std::uint8_t address[16]) override {
        return Inner().LookupHost6(name, address);
    }
    TIdHostLookup DetachedLookup() override { return Inner().DetachedLookup(); }
    std::uint32_t InterfaceIndex(const std::string& name) override {
        return Inner().InterfaceIndex(name);
    }
    int LastError() override;
    std::uint32_t TickCount() override { return inner_.TickCount(); }
    std::uint64_t MicrosecondCount() override { return inner_.MicrosecondCount(); }
    std::uint32_t ProcessId() override { return inner_.ProcessId(); }

private:
    struct TKept {
        THelperFrame Frame;
        std::vector<std::uint8_t> Bytes;
    };
    struct TStandIn {
        bool V6 = false;
        int Ttl = -1;
        std::deque<TKept> Kept; // read while a send waited for its result
    };
    enum class THelperState { NotStarted, Running, GivenUp };

    ISocketApi& Inner();
    TStandIn* Find(TIdSocket s);
    int OpenStandIn(bool v6);
    bool StartLocked();
    bool TakeHello();
    void GiveUp(); // killed and reaped at once
    void GiveUpLocked();
    int Send(TIdSocket s, const void* buffer, int length, THelperFrame frame);
    int ReadFrame(TIdSocket s, THelperFrame& frame, std::uint8_t* room, std::size_t length);
    int Refuse(int error);

    ISocketApi& inner_;
    THelperStart start_;
    int waitMs_;
    std::mutex lock_;
    THelperState state_ = THelperState::NotStarted;
    int channel_ = -1;
    pid_t process_ = -1;
    pid_t owner_ = -1;          // the process that started it
    std::uint8_t families_ = 0; // the hello's: bit 0 IPv4, bit 1 IPv6
    std::map<TIdSocket, TStandIn> standIns_;
    std::atomic<std::size_t> standInCount_{0};
    std::atomic<bool> running_{false};
    // Closed stand-ins kept for the next exchanges, for each family: a new
    // one costs the helper a round trip.
    std::vector<int> idle_[2];
};

// Starts vandrel-ping-helper from libexec/vandrel-ping/ beside the folder of
// this program's own file, its standard input the channel, output to
// /dev/null, errors to ours, and no other descriptor, argument or
// environment variable.
THelperProcess SpawnRawSocketHelper();

} // namespace vandrel
