// A long continuous run of the echo engine against 127.0.0.1: every
// exchange must be counted once, with its own sequence number, and the
// process must hold no more descriptors or memory at the end than after the
// first thousand exchanges. One exchange in a hundred is made to time out
// beneath the engine, so that lost outcomes are counted along the way.
//
// usage: engine-soak [EXCHANGES]   (default 100000)

#include "FaultySocketApi.h"
#include "IdIcmpClient.h"
#include "ProcessSample.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace vandrel;
using vandrel::testing::FaultySocketApi;
using vandrel::testing::ProcessSample;

namespace {

constexpr long long kTimeOutEvery = 100;

// The real system, except that the first wait of every hundredth exchange
// answers "nothing came" at once; the echo reply already on its way dies
// with the closed socket.
class EveryHundredthWaitTimesOut : public FaultySocketApi {
public:
    using FaultySocketApi::FaultySocketApi;
    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override {
        waited_ = false;
        ++sends_;
        return FaultySocketApi::SendTo(s, buffer, length, flags, to);
    }
    int Select(TIdSocket s, const TIdTimeVal* timeout) override {
        const bool first = !waited_;
        waited_ = true;
        if (first && sends_ % kTimeOutEvery == 0)
            return 0;
        return FaultySocketApi::Select(s, timeout);
    }

private:
    long long sends_ = 0;
    bool waited_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const long long exchanges = argc > 1 ? std::atoll(argv[1]) : 100000;
    if (exchanges < 2000) {
        std::fprintf(stderr, "engine-soak: at least 2000 exchanges\n");
        return 2;
    }
    const long long warmUp = 1000;
    const long long every = exchanges / 10;

    long long replies = 0, lost = 0, strange = 0, misnumbered = 0, events = 0;
    std::vector<ProcessSample> samples;
    samples.reserve(16); // sampling must not allocate inside the run
    try {
        EveryHundredthWaitTimesOut api(DefaultSocketApi());
        TIdIcmpClient icmp(nullptr, &api);
        icmp.Host = "127.0.0.1";
        icmp.ReceiveTimeout = 1000;
        std::uint16_t expected = 0;
        icmp.OnReply = [&](TComponent*, const TReplyStatus& r) {
            ++events;
            // A time-out record carries the next request's sequence number.
            std::uint16_t sequence = expected;
            if (r.Outcome == rkEchoReply && r.ReceivedBytes == 72) {
                ++replies;
            } else if (r.Outcome == rkTimedOut && r.ReceivedBytes == 0) {
                ++lost;
                ++sequence;
            } else {
                ++strange;
            }
            if (r.SequenceNumber != sequence)
                ++misnumbered;
        };
        const ProcessSample before = ProcessSample::Take(0);
        for (long long i = 1; i <= exchanges; ++i) {
            expected = icmp.NextSequence();
            icmp.PingOnce();
            if (i == warmUp || i % every == 0)
                samples.push_back(ProcessSample::Take(i));
        }
        const ProcessSample after = ProcessSample::Take(exchanges);
        std::printf("before: %s\n", before.Text().c_str());
        for (const auto& s : samples)
            std::printf("sample: %s\n", s.Text().c_str());

        bool ok = true;
        auto fail = [&](const char* what) {
            std::printf("FAIL: %s\n", what);
            ok = false;
        };
        if (events != exchanges)
            fail("not every exchange raised exactly one event");
        if (strange != 0)
            fail("an outcome was neither an echo reply nor a time-out");
        if (lost != exchanges / kTimeOutEvery)
            fail("lost differs from the time-outs planted");
        if (replies != exchanges - exchanges / kTimeOutEvery)
            fail("loopback left exchanges unanswered");
        if (api.Sockets != exchanges || api.Closes != exchanges)
            fail("not every exchange opened and closed a socket of its own");
        if (misnumbered != 0)
            fail("an answer carried another sequence number than its request");
        if (after.OpenDescriptors != before.OpenDescriptors)
            fail("descriptors open after the run differ from before it");
        for (const auto& s : samples) {
            if (!GrowthBeyondSlack(samples.front(), s).empty())
                fail(("grew after warm-up: " + GrowthBeyondSlack(samples.front(), s) + "at " +
                      s.Text())
                         .c_str());
        }
        std::printf("exchanges=%lld replied=%lld lost=%lld events=%lld\n", exchanges, replies, lost,
                    events);
        return ok ? 0 : 1;
    } catch (const Exception& e) {
        std::printf("FAIL: %s: %s\n", e.ClassName(), e.Message.c_str());
        return 1;
    }
}
