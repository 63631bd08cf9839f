#pragma once

// The real operating-system seam with faults planted in it: each chosen
// call fails (or answers a chosen count) once, and everything else goes to
// the system unchanged, so that a failure is followed by real exchanges
// over real sockets. It also counts what the engine asked of the system.

#include "IdSocketApi.h"

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace vandrel::testing {

enum class FaultAt {
    Nothing,
    Startup,        // Result: a TIdStackStart value
    Lookup,         // answers Error without asking
    RawSocket,      // socket(raw) refused with Error
    DatagramSocket, // socket(ICMP datagram) refused with Error
    TtlOption,      // setsockopt(IP_TTL) fails with Error
    DatagramOption, // setsockopt(IP_RECVTTL) fails with Error
    Send,           // Result -1: fails with Error, nothing sent; else sent, Result reported
    Wait,           // answers Result (0: time-out, -1: failure with Error), no wait
    Read,           // fails with Error, nothing read
    ReadShort,      // reads, then reports Result bytes
    ReadRetyped,    // reads, then the ICMP type byte becomes Result
    Filter,         // the echo-answer filter refused with Error, nothing attached
};

struct Fault {
    FaultAt At = FaultAt::Nothing;
    int Error = 0;
    int Result = -1;
    int After = 0; // matching calls let through before the fault
};

class FaultySocketApi : public ISocketApi {
public:
    explicit FaultySocketApi(ISocketApi& real) : real_(real) {}

    void Arm(const std::vector<Fault>& faults) {
        faults_.assign(faults.begin(), faults.end());
        Fired = 0;
    }

    // --- what the test reads ---------------------------------------------
    int Fired = 0;   // planted faults that went off
    int Sockets = 0; // sockets the system really opened
    int Closes = 0;
    int Sends = 0;      // datagrams handed to the system
    int TtlOptions = 0; // time-to-live options handed to the system
    int Filters = 0;    // echo-answer filters the system attached
    std::vector<std::string> Lookups;

    // --- the seam --------------------------------------------------------
    TIdStackStart Startup() override {
        Enter();
        if (const Fault* f = Hit(FaultAt::Startup))
            return static_cast<TIdStackStart>(f->Result);
        return real_.Startup();
    }
    std::string LibraryName() const override { return real_.LibraryName(); }
    void Cleanup() override { real_.Cleanup(); }

    TIdSocket Socket(int family, int type, int protocol) override {
        Enter();
        if (const Fault* f =
                Hit(type == Id_SOCK_RAW ? FaultAt::RawSocket : FaultAt::DatagramSocket))
            return Fail(*f, Id_INVALID_SOCKET);
        const TIdSocket s = real_.Socket(family, type, protocol);
        if (s != Id_INVALID_SOCKET)
            ++Sockets;
        return s;
    }

    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override {
        Enter();
        const Fault* f = option == Id_IP_TTL       ? Hit(FaultAt::TtlOption)
                         : option == Id_IP_RECVTTL ? Hit(FaultAt::DatagramOption)
                                                   : nullptr;
        if (f)
            return Fail(*f, -1);
        if (option == Id_IP_TTL)
            ++TtlOptions;
        return real_.SetSockOpt(s, level, option, value, length);
    }

    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override {
        Enter();
        const Fault* f = Hit(FaultAt::Send);
        if (f && f->Result == -1)
            return Fail(*f, -1);
        const int sent = real_.SendTo(s, buffer, length, flags, to);
        if (sent >= 0)
            ++Sends;
        return f && sent >= 0 ? f->Result : sent;
    }

    int Select(TIdSocket s, const TIdTimeVal* timeout) override {
        Enter();
        if (const Fault* f = Hit(FaultAt::Wait))
            return Fail(*f, f->Result);
        return real_.Select(s, timeout);
    }
    // A served wait is one wait, however many slices the system's takes.
    int SelectServed(TIdSocket s, const TIdTimeVal* timeout, const TIdWaitServer& serve) override {
        Enter();
        if (const Fault* f = Hit(FaultAt::Wait))
            return Fail(*f, f->Result);
        return real_.SelectServed(s, timeout, serve);
    }

    int Recv(TIdSocket s, void* buffer, int length, int flags) override {
        Enter();
        if (const Fault* f = Hit(FaultAt::Read))
            return Fail(*f, -1);
        const Fault* shorten = Hit(FaultAt::ReadShort);
        const Fault* retype = shorten ? nullptr : Hit(FaultAt::ReadRetyped);
        const int n = real_.Recv(s, buffer, length, flags);
        if (n <= 0)
            return n;
        auto* bytes = static_cast<unsigned char*>(buffer);
        if (shorten)
            return shorten->Result < n ? shorten->Result : n;
        const int headerLength = 4 * (bytes[0] & 0x0F);
        if (retype && headerLength < n)
            bytes[headerLength] = static_cast<unsigned char>(retype->Result);
        return n;
    }

    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override {
        Enter();
        if (const Fault* f = Hit(FaultAt::Read))
            return Fail(*f, -1);
        return real_.RecvMessage(s, buffer, length, info);
    }

    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override {
        Enter();
        return real_.RecvQueuedError(s, buffer, length, error);
    }

    int FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) override {
        Enter();
        if (const Fault* f = Hit(FaultAt::Filter))
            return Fail(*f, -1);
        const int done = real_.FilterEchoAnswers(s, family, identifier);
        Filters += done == 0;
        return done;
    }

    int Shutdown(TIdSocket s, int how) override {
        Enter();
        return real_.Shutdown(s, how);
    }

    int CloseSocket(TIdSocket s) override {
        Enter();
        ++Closes;
        return real_.CloseSocket(s);
    }

    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        Enter();
        Lookups.push_back(name);
        if (const Fault* f = Hit(FaultAt::Lookup))
            return f->Error;
        return real_.LookupHost(name, address);
    }

    int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                const TIdSockAddrIn6& to) override {
        Enter();
        const Fault* f = Hit(FaultAt::Send);
        if (f && f->Result == -1)
            return Fail(*f, -1);
        const int sent = real_.SendTo6(s, buffer, length, flags, to);
        if (sent >= 0)
            ++Sends;
        return f && sent >= 0 ? f->Result : sent;
    }

    int LookupHost6(const std::string& name, std::uint8_t address[16]) override {
        Enter();
        Lookups.push_back(name);
        return real_.LookupHost6(name, address);
    }

    std::uint32_t InterfaceIndex(const std::string& name) override {
        Enter();
        return real_.InterfaceIndex(name);
    }

    // The planted number stands until the next call, as a thread's last
    // socket error does.
    int LastError() override { return planted_ ? plantedError_ : real_.LastError(); }

    std::uint32_t TickCount() override { return real_.TickCount(); }
    std::uint32_t ProcessId() override { return real_.ProcessId(); }

private:
    void Enter() { planted_ = false; }

    // The fault that goes off at this call, once, after the calls it lets by.
    const Fault* Hit(FaultAt at) {
        for (auto& planted : faults_) {
            if (planted.Spent || planted.Plan.At != at)
                continue;
            if (planted.Plan.After > 0) {
                --planted.Plan.After;
                continue;
            }
            planted.Spent = true;
            ++Fired;
            return &planted.Plan;
        }
        return nullptr;
    }

    template <typename T>
    T Fail(const Fault& fault, T result) {
        planted_ = true;
        plantedError_ = fault.Error;
        return result;
    }

    struct Planted {
        Planted(const Fault& plan) : Plan(plan) {}
        Fault Plan;
        bool Spent = false;
    };

    ISocketApi& real_;
    std::vector<Planted> faults_;
    bool planted_ = false;
    int plantedError_ = 0;
};

// Descriptors this process holds right now.
inline int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // The answer filters' programs are loaded once and kept for the
        // process's life, not opened per exchange.
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 &&
            std::string_view(target, static_cast<std::size_t>(length)) == "anon_inode:bpf-prog")
            continue;
        ++n;
    }
    ::closedir(dir);
    return n - 1; // the directory's own
}

} // namespace vandrel::testing
