#pragma once

// The helper's work once its raw sockets are open and its capabilities
// gone: it serves the channel (a new stand-in for each kOpen), each
// stand-in (an echo request for each kSend that CheckRequest lets through)
// and the raw sockets (each message to the stand-ins that HandsOn names),
// until the channel ends.

#include "HelperRules.h"

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace vandrel {

// The raw sockets the helper opened at start; -1 for a family it has none of.
struct TRawSockets {
    int V4 = -1;
    int V6 = -1;
};

class TRelay {
public:
    // channel: the helper's end of its channel; identifier: bytes 4-5 of
    // the requests it lets through, as they stand on the wire.
    TRelay(int channel, TRawSockets raw, const std::uint8_t identifier[2]);
    ~TRelay();
    TRelay(const TRelay&) = delete;
    TRelay& operator=(const TRelay&) = delete;

    // Says hello on the channel, then serves until the channel reaches its
    // end or fails.
    void Serve();

private:
    struct TStandIn {
        int Fd = -1;
        bool V6 = false;
        TOpenRequest Request;
        bool Gone = false;
    };

    bool SayHello();
    // False once the channel has ended.
    bool ServeChannel(short events);
    bool Answer(int result, int given);
    int NewStandIn(ssize_t length, bool cut, int& given);
    void ServeStandIn(TStandIn& standIn, short events);
    int Send(TStandIn& standIn, std::size_t length);
    void Forward(bool v6);
    void Write(TStandIn& standIn, const void* frame, const void* data, std::size_t length);
    void Forget();

    int channel_;
    int raw_[2];
    int ttl_[2] = {-1, -1};
    std::uint8_t identifier_[2] = {};
    std::vector<TStandIn> standIns_;
    // What one read of the channel or a stand-in holds: a frame and a
    // request, and a byte past the longest, so that a longer one shows as cut.
    std::vector<std::uint8_t> received_;
    // What one read of a raw socket holds: the longest IP datagram.
    std::vector<std::uint8_t> datagram_;
};

} // namespace vandrel
