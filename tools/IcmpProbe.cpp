/*
 * Runs a series of echo exchanges against one host from the command line and reports them as
 * key=value text on stdout. Arguments are checked first, then one client is set up and pinged in a
 * plain loop; results come back through its OnReply callback, which either prints a line for each
 * outcome or, in quiet mode, only adds to a tally. A closing line gives the number of exchanges
 * and the elapsed time. Exit status is 2 for bad usage, 1 when an exception ends the run and 0
 * otherwise.
 */
#include "IcmpProbe.h"

#include "IdIcmpClient.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: icmp-probe [-q] HOST [COUNT [TIMEOUT_MS]]\n"
    "  -q          no line per outcome: the closing line counts each kind\n"
    "  COUNT       echo exchanges, back to back (default 4)\n"
    "  TIMEOUT_MS  longest wait for each answer (default 1000)\n";

// Accepts only text that is a number from end to end: "12x" fails because parsing stops at the x,
// before end. from_chars also refuses leading spaces and a plus sign. An out-of-range number has
// already been stored in value when false is returned, so callers must not use it then.
bool ParseInt(std::string_view text, long long low, long long high, long long& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

// Keeps a message on one output line. The backslash is doubled too, so a literal \n in the text
// stays distinct from an escaped line break.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One outcome line, put together by hand: at tens of thousands of exchanges
// a second, printf's reading of the format string cost half of the probe's
// own processor time.
class OutcomeLine {
public:
    // Copies without a bounds check: the caller must keep the whole line within text_, which is
    // why PrintOutcome diverts overlong addresses before using this class.
    void Add(std::string_view text) {
        std::memcpy(text_ + size_, text.data(), text.size());
        size_ += text.size();
    }
    void Add(long long value) {
        const auto end = std::to_chars(text_ + size_, text_ + sizeof text_, value).ptr;
        size_ = static_cast<std::size_t>(end - text_);
    }
    void Write() const { std::fwrite(text_, 1, size_, stdout); }

    // Room for every field at its widest, the address aside.
    static constexpr std::size_t kFixedWidth = 160;
    static constexpr std::size_t kLongestAddress = 64;

private:
    char text_[kFixedWidth + kLongestAddress];
    std::size_t size_ = 0;
};

void PrintOutcome(const vandrel::TReplyStatus& r) {
    const char* outcome = vandrel::ReplyOutcomeName(r.Outcome);
    if (r.SourceAddress.size() > OutcomeLine::kLongestAddress) {
        // Never from the engine, which writes dotted quads; kept exact anyway.
        std::printf("outcome=%s bytes=%d from=%s type=%u seq=%u rtt=%d ttl=%u\n", outcome,
                    r.ReceivedBytes, r.SourceAddress.c_str(), static_cast<unsigned>(r.IcmpType),
                    static_cast<unsigned>(r.SequenceNumber), r.RoundTripMs,
                    static_cast<unsigned>(r.Ttl));
        return;
    }
    OutcomeLine line;
    line.Add("outcome=");
    line.Add(outcome);
    line.Add(" bytes=");
    line.Add(static_cast<long long>(r.ReceivedBytes));
    line.Add(" from=");
    line.Add(r.SourceAddress);
    line.Add(" type=");
    line.Add(static_cast<long long>(r.IcmpType));
    line.Add(" seq=");
    line.Add(static_cast<long long>(r.SequenceNumber));
    line.Add(" rtt=");
    line.Add(static_cast<long long>(r.RoundTripMs));
    line.Add(" ttl=");
    line.Add(static_cast<long long>(r.Ttl));
    line.Add("\n");
    line.Write();
}

} // namespace

namespace vandrel {

int RunIcmpProbe(int argc, char** argv, ISocketApi* api) {
    long long count = 4;
    long long timeout = 1000;
    constexpr long long kMaxInt = std::numeric_limits<std::int32_t>::max();
    constexpr long long kMinInt = std::numeric_limits<std::int32_t>::min();
    const bool quiet = argc > 1 && std::string_view(argv[1]) == "-q";
    // Dropping the flag shifts the rest down, so HOST is argv[1] either way: "-q host 10" goes
    // from argc 4 to 3, with "10" at argv[2].
    if (quiet) {
        --argc;
        ++argv;
    }
    // The argc tests come first in each pair, so an absent argument is never parsed and its
    // default stands. A COUNT of 0 is valid and sends nothing.
    if (argc < 2 || argc > 4 || (argc > 2 && !ParseInt(argv[2], 0, kMaxInt, count)) ||
        (argc > 3 && !ParseInt(argv[3], kMinInt, kMaxInt, timeout))) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Outcome lines can come fast; let stdout buffer them.
    static char buffer[1 << 16];
    // Must precede any output to stdout. The buffer is static because stdout still uses it after
    // this function returns, up to the flush at exit.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    try {
        TIdIcmpClient icmp(nullptr, api);
        icmp.Host = argv[1];
        icmp.ReceiveTimeout = static_cast<std::int32_t>(timeout);
        // Outcomes by kind for the quiet closing line; a kind past the known
        // ones would land in the last slot.
        long long kinds[rkTtlExceeded + 2] = {};
        if (quiet) {
            icmp.OnReply = [&kinds](TComponent*, const TReplyStatus& r) {
                ++kinds[std::min<unsigned>(r.Outcome, rkTtlExceeded + 1)];
            };
        } else {
            icmp.OnReply = [](TComponent*, const TReplyStatus& r) { PrintOutcome(r); };
        }

        const auto start = std::chrono::steady_clock::now();
        for (long long i = 0; i < count; ++i)
            icmp.PingOnce();
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("done exchanges=%lld elapsed_us=%lld", count,
                    static_cast<long long>(elapsed.count()));
        if (quiet) {
            for (auto kind : {rkEchoReply, rkTimedOut, rkUnreachable, rkTtlExceeded})
                std::printf(" %s=%lld", ReplyOutcomeName(kind), kinds[kind]);
        }
        std::printf("\n");
        // Reached whenever no call threw, whatever outcomes were reported.
        return 0;
    } catch (const Exception& e) {
        std::printf("exception=%s message=%s\n", e.ClassName(), Escaped(e.Message).c_str());
    } catch (const std::exception& e) {
        std::printf("exception=std::exception message=%s\n", Escaped(e.what()).c_str());
    }
    return 1;
}

} // namespace vandrel
