#pragma once

// A scripted operating system for the socket services: every call is
// logged as a short text, and every answer, failure and clock reading is
// whatever the test sets. Nothing here touches the network or sleeps.

#include "IdSocketApi.h"
#include "ScriptedNameServer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vandrel::testing {

class ScriptedSocketApi : public ISocketApi {
public:
    // --- what the test scripts -------------------------------------------
    TIdStackStart StartResult = TIdStackStart::Started;
    std::string Library = "wsock32.dll";

    TIdSocket NextHandle = 100;
    bool RefuseSocket = false; // socket() fails, whatever the kind
    bool RefuseRaw = false;    // only raw sockets are refused, for lack of rights
    int RefuseError = 10013;
    int SetSockOptResult = 0; // -1 makes setsockopt fail with SetSockOptError
    int SetSockOptError = 10022;
    int SendResult = -2;     // -2: the whole length; otherwise returned as is
    int SendError = 0;       // last error when SendResult is -1
    int SelectResult = -2;   // -2: 1 when a datagram is queued, else 0
    int SelectError = 10004; // last error when SelectResult is -1
    int RecvResult = -2;     // -2: the queued datagram's size; else returned as is
    int RecvError = 10054;   // last error when RecvResult is -1
    // What recv delivers, in order. A datagram queued as an answer is the
    // peer's answer to whatever request was sent last: when it is read, an
    // echo reply takes that request's identifier and sequence number, and an
    // ICMP error quotes that request behind an IP header to where it went.
    // Any other datagram is delivered exactly as queued.
    struct Datagram {
        Datagram(std::vector<std::uint8_t> bytes, bool answer = false)
            : Bytes(std::move(bytes)), Answer(answer) {}
        std::vector<std::uint8_t> Bytes;
        bool Answer = false;
    };
    std::deque<Datagram> Datagrams;
    // What an ICMP datagram socket delivers: messages without IP header,
    // and queued errors with the start of the failed datagram.
    struct Message {
        std::vector<std::uint8_t> Bytes;
        TIdDatagramInfo Info;
    };
    struct QueuedError {
        std::vector<std::uint8_t> Quoted;
        TIdQueuedError Error;
    };
    std::deque<Message> Messages;
    std::deque<QueuedError> Errors;
    std::map<std::string, std::array<std::uint8_t, 4>> Hosts;
    int LookupError = 11001; // for names not in Hosts
    std::map<std::string, std::array<std::uint8_t, 16>> Hosts6;
    int LookupError6 = 11001;                        // for names not in Hosts6
    std::map<std::string, std::uint32_t> Interfaces; // by name, their index
    // Where set, lookups that may run on a thread of their own ask it
    // (DetachedLookup); the others still ask Hosts and Hosts6.
    std::shared_ptr<ScriptedNameServer> NameServer;

    std::uint32_t Tick = 0; // TickCount() returns this, then adds TickStep
    std::uint32_t TickStep = 0;
    std::deque<std::uint32_t> Ticks; // when not empty, TickCount() pops from here
    // MicrosecondCount() pops from here; 0 (no finer clock) once empty.
    std::deque<std::uint64_t> Microseconds;
    std::uint32_t Pid = 0x0ABC;

    // Called at each recv or select, for tests that act in the middle.
    std::function<void()> OnSelect;
    std::function<void()> OnRecv;

    // --- what the test reads ---------------------------------------------
    std::vector<std::string> Calls;
    std::vector<std::vector<std::uint8_t>> Sent;
    std::vector<TIdSockAddrIn> SentTo;
    std::vector<TIdSockAddrIn6> SentTo6;
    std::vector<TIdSocket> OpenHandles;
    int Startups = 0;
    int Cleanups = 0;

    int CountCalls(const std::string& prefix) const {
        return static_cast<int>(std::count_if(
            Calls.begin(), Calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
    }

    // --- the seam --------------------------------------------------------
    TIdStackStart Startup() override {
        ++Startups;
        Calls.push_back("startup");
        return StartResult;
    }
    std::string LibraryName() const override { return Library; }
    void Cleanup() override {
        ++Cleanups;
        Calls.push_back("cleanup");
    }

    TIdSocket Socket(int family, int type, int protocol) override {
        Calls.push_back(Format("socket(%d,%d,%d)", family, type, protocol));
        if (RefuseSocket || (RefuseRaw && type == Id_SOCK_RAW)) {
            last_ = RefuseError;
            return Id_INVALID_SOCKET;
        }
        OpenHandles.push_back(NextHandle);
        return NextHandle++;
    }

    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override {
        std::int32_t v = 0;
        std::memcpy(&v, value, std::min<std::size_t>(sizeof v, static_cast<std::size_t>(length)));
        Calls.push_back(
            Format("setsockopt(%d,%d,%d,%d,%d)", static_cast<int>(s), level, option, v, length));
        if (SetSockOptResult == -1)
            last_ = SetSockOptError;
        return SetSockOptResult;
    }

    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override {
        Calls.push_back(Format("sendto(%d,%d,%d,%u.%u.%u.%u:%u)", static_cast<int>(s), length,
                               flags, to.Address[0], to.Address[1], to.Address[2], to.Address[3],
                               (to.Port[0] << 8) | to.Port[1]));
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        Sent.emplace_back(bytes, bytes + length);
        SentTo.push_back(to);
        if (SendResult == -1)
            last_ = SendError;
        return SendResult == -2 ? length : SendResult;
    }

    int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                const TIdSockAddrIn6& to) override {
        char address[64];
        int n = 0;
        for (int i = 0; i < 16; i += 2)
            n += std::snprintf(address + n, sizeof address - static_cast<std::size_t>(n),
                               i ? ":%x" : "%x", to.Address[i] << 8 | to.Address[i + 1]);
        Calls.push_back(Format("sendto6(%d,%d,%d,[%s%%%u]:%u)", static_cast<int>(s), length, flags,
                               address, to.ScopeId, (to.Port[0] << 8) | to.Port[1]));
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        Sent.emplace_back(bytes, bytes + length);
        SentTo6.push_back(to);
        if (SendResult == -1)
            last_ = SendError;
        return SendResult == -2 ? length : SendResult;
    }

    int LookupHost6(const std::string& name, std::uint8_t address[16]) override {
        Calls.push_back("lookup6(" + name + ")");
        const auto found = Hosts6.find(name);
        if (found == Hosts6.end())
            return LookupError6;
        std::memcpy(address, found->second.data(), 16);
        return 0;
    }

    TIdHostLookup DetachedLookup() override {
        if (!NameServer)
            return {};
        Calls.push_back("lookup apart");
        return LookupThrough(NameServer);
    }

    std::uint32_t InterfaceIndex(const std::string& name) override {
        const auto found = Interfaces.find(name);
        return found == Interfaces.end() ? 0 : found->second;
    }

    int Select(TIdSocket s, const TIdTimeVal* timeout) override {
        if (timeout)
            Calls.push_back(Format("select(%d,%lld,%lld)", static_cast<int>(s),
                                   static_cast<long long>(timeout->Seconds),
                                   static_cast<long long>(timeout->Microseconds)));
        else
            Calls.push_back(Format("select(%d,inf)", static_cast<int>(s)));
        if (OnSelect)
            OnSelect();
        if (SelectResult == -1)
            last_ = SelectError;
        if (SelectResult != -2)
            return SelectResult;
        return Datagrams.empty() && Messages.empty() && Errors.empty() ? 0 : 1;
    }

    // A served wait as one scripted select: what is there to read ends it at
    // once; a wait that finds nothing serves once and then times out.
    // SlicedWaits instead takes the platform's slicing over Select.
    bool SlicedWaits = false;
    int ServedWaits = 0;
    int SelectServed(TIdSocket s, const TIdTimeVal* timeout, const TIdWaitServer& serve) override {
        ++ServedWaits;
        if (SlicedWaits)
            return ISocketApi::SelectServed(s, timeout, serve);
        const int result = Select(s, timeout);
        if (result != 0)
            return result;
        return serve() ? 0 : kSelectAbandoned;
    }

    int Recv(TIdSocket s, void* buffer, int length, int flags) override {
        Calls.push_back(Format("recv(%d,%d,%d)", static_cast<int>(s), length, flags));
        if (OnRecv)
            OnRecv();
        if (RecvResult == -1) {
            last_ = RecvError;
            return -1;
        }
        int size = 0;
        if (!Datagrams.empty()) {
            auto d = Datagrams.front().Bytes;
            if (Datagrams.front().Answer && !Sent.empty() && !SentTo.empty())
                AnswerTo(d, Sent.back(), SentTo.back());
            Datagrams.pop_front();
            // Like a BSD raw socket: a longer datagram is cut to the buffer.
            size =
                static_cast<int>(std::min<std::size_t>(d.size(), static_cast<std::size_t>(length)));
            if (size > 0) // an empty datagram has no bytes to copy, nor a pointer to them
                std::memcpy(buffer, d.data(), static_cast<std::size_t>(size));
        }
        return RecvResult == -2 ? size : RecvResult;
    }

    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override {
        Calls.push_back(Format("recvmsg(%d,%d)", static_cast<int>(s), length));
        if (RecvResult == -1) {
            last_ = RecvError;
            return -1;
        }
        if (Messages.empty()) {
            last_ = 10035;
            return -1;
        }
        const auto m = Messages.front();
        Messages.pop_front();
        const auto size = std::min<std::size_t>(m.Bytes.size(), static_cast<std::size_t>(length));
        if (size > 0)
            std::memcpy(buffer, m.Bytes.data(), size);
        info = m.Info;
        return static_cast<int>(size);
    }

    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override {
        Calls.push_back(Format("errqueue(%d,%d)", static_cast<int>(s), length));
        if (Errors.empty()) {
            last_ = 10035;
            return -1;
        }
        const auto e = Errors.front();
        Errors.pop_front();
        const auto size = std::min<std::size_t>(e.Quoted.size(), static_cast<std::size_t>(length));
        if (size > 0)
            std::memcpy(buffer, e.Quoted.data(), size);
        error = e.Error;
        return static_cast<int>(size);
    }

    int FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) override {
        Calls.push_back(Format("filter(%d,%d,%02x%02x)", static_cast<int>(s), family, identifier[0],
                               identifier[1]));
        return 0;
    }

    int Shutdown(TIdSocket s, int how) override {
        Calls.push_back(Format("shutdown(%d,%d)", static_cast<int>(s), how));
        return 0;
    }

    int CloseSocket(TIdSocket s) override {
        Calls.push_back(Format("close(%d)", static_cast<int>(s)));
        OpenHandles.erase(std::remove(OpenHandles.begin(), OpenHandles.end(), s),
                          OpenHandles.end());
        return 0;
    }

    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        Calls.push_back("lookup(" + name + ")");
        const auto found = Hosts.find(name);
        if (found == Hosts.end())
            return LookupError;
        std::memcpy(address, found->second.data(), 4);
        return 0;
    }

    int LastError() override { return last_; }

    std::uint32_t TickCount() override {
        if (!Ticks.empty()) {
            const auto t = Ticks.front();
            Ticks.pop_front();
            return t;
        }
        const auto t = Tick;
        Tick += TickStep;
        return t;
    }

    std::uint64_t MicrosecondCount() override {
        if (Microseconds.empty())
            return 0;
        const auto t = Microseconds.front();
        Microseconds.pop_front();
        return t;
    }

    std::uint32_t ProcessId() override { return Pid; }

    // Makes datagram d the answer to request, sent to to (see Datagrams).
    static void AnswerTo(std::vector<std::uint8_t>& d, const std::vector<std::uint8_t>& request,
                         const TIdSockAddrIn& to) {
        if (d.empty())
            return;
        const std::size_t h = 4u * (d[0] & 0x0Fu);
        if (d.size() < h + 8 || request.size() < 8)
            return;
        const std::uint8_t type = d[h];
        if (type == 0) {
            std::copy_n(request.begin() + 4, 4, d.begin() + static_cast<std::ptrdiff_t>(h + 4));
            return;
        }
        const std::size_t quoted = h + 8;
        if (d.size() < quoted + 28)
            return;
        std::fill(d.begin() + static_cast<std::ptrdiff_t>(quoted),
                  d.begin() + static_cast<std::ptrdiff_t>(quoted + 20), std::uint8_t{0});
        d[quoted] = 0x45;
        d[quoted + 8] = 127;
        d[quoted + 9] = 1; // ICMP
        std::copy_n(to.Address, 4, d.begin() + static_cast<std::ptrdiff_t>(quoted + 16));
        const std::size_t room = std::min(request.size(), d.size() - quoted - 20);
        std::copy_n(request.begin(), room, d.begin() + static_cast<std::ptrdiff_t>(quoted + 20));
    }

private:
    template <typename... Args>
    static std::string Format(const char* format, Args... args) {
        char text[160];
        std::snprintf(text, sizeof text, format, args...);
        return text;
    }

    int last_ = 0;
};

// An IPv4 datagram as a raw socket delivers it: header of headerLength bytes
// (a multiple of 4, 20 to 60), then an ICMP message of the given type with
// the 16-bit word at 6-7 and the 32-bit word at 8-11 least significant byte
// first, padded with 0x45 to totalLength.
inline std::vector<std::uint8_t> MakeDatagram(std::uint8_t icmpType, std::uint16_t sequence,
                                              std::uint32_t stamp, std::uint8_t ttl = 64,
                                              std::array<std::uint8_t, 4> source = {127, 0, 0, 1},
                                              int headerLength = 20, int totalLength = 72) {
    std::vector<std::uint8_t> d(static_cast<std::size_t>(totalLength), 0);
    auto at = [&](int i) -> std::uint8_t& { return d.at(static_cast<std::size_t>(i)); };
    at(0) = static_cast<std::uint8_t>(0x40 | (headerLength / 4));
    if (totalLength > 8)
        at(8) = ttl;
    if (totalLength > 15)
        for (int i = 0; i < 4; ++i)
            at(12 + i) = source[static_cast<std::size_t>(i)];
    const int h = headerLength;
    const std::uint8_t message[12] = {icmpType,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(sequence & 0xFF),
                                      static_cast<std::uint8_t>(sequence >> 8),
                                      static_cast<std::uint8_t>(stamp & 0xFF),
                                      static_cast<std::uint8_t>((stamp >> 8) & 0xFF),
                                      static_cast<std::uint8_t>((stamp >> 16) & 0xFF),
                                      static_cast<std::uint8_t>(stamp >> 24)};
    for (int i = 0; i < 12 && h + i < totalLength; ++i)
        at(h + i) = message[i];
    for (int i = h + 20; i < totalLength; ++i)
        at(i) = 0x45;
    return d;
}

} // namespace vandrel::testing
