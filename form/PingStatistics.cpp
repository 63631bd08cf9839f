#include "PingStatistics.h"

#include "SysUtils.h"

#include <cmath>
#include <limits>

namespace vandrel {

void CountOne(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max())
        ++counter;
}

void CountOutcome(TRunStatistics& stats, std::int32_t receivedBytes, std::int32_t roundTripMs) {
    // Once sent has reached its top the figures stand still: replied or lost
    // counting on alone would no longer add up to sent, and a delay sum
    // growing past a stopped reply count would lift the average above the
    // maximum.
    if (stats.SentCount == std::numeric_limits<std::int32_t>::max())
        return;
    CountOne(stats.SentCount);
    if (receivedBytes != 0 && roundTripMs >= 0) {
        CountOne(stats.ReplyCount);
        if (roundTripMs > stats.MaxDelay)
            stats.MaxDelay = roundTripMs;
        if (roundTripMs < stats.MinDelay)
            stats.MinDelay = roundTripMs;
        stats.DelaySum += roundTripMs;
        stats.AvgDelay =
            static_cast<double>(stats.DelaySum / static_cast<long double>(stats.ReplyCount));
    } else {
        CountOne(stats.LostCount);
    }
    stats.LossPercent = LossPercentOf(stats.LostCount, stats.ReplyCount);
}

double LossPercentOf(std::int32_t lost, std::int32_t replied) {
    // volatile keeps every intermediate a true double on any FPU.
    volatile double loss =
        static_cast<double>(lost) / (static_cast<double>(lost) + static_cast<double>(replied));
    loss = loss * 10000;
    loss = std::trunc(loss);
    loss = loss * 0.01;
    return loss;
}

namespace {

std::string DelayText(std::int64_t ms) {
    return (ms == 0 ? std::string("<1") : IntToStr(ms)) + "ms";
}

} // namespace

std::string MaxDelayText(std::int32_t maxDelay) {
    return DelayText(maxDelay);
}

std::string AvgDelayText(double avgDelay) {
    return DelayText(static_cast<std::int64_t>(std::trunc(avgDelay)));
}

std::string MinDelayText(std::int32_t minDelay) {
    return DelayText(minDelay == kNoReplyYet ? 0 : minDelay);
}

std::string LossText(double lossPercent, std::string_view decimalSeparator) {
    return FloatToStr(lossPercent, decimalSeparator) + "%";
}

std::string StatusText(std::uint8_t outcome, std::uint8_t ttl, std::int32_t roundTripMs) {
    switch (outcome) {
    case 0:
        return "Ping Reply" + std::string("   TTL=  ") + IntToStr(ttl) + "\t" +
               "Delay =  " + IntToStr(roundTripMs);
    case 1:
        return "UnKnown Error while Pinging";
    case 2:
        return "Ping Time Out";
    case 3:
        return "Destination Unreachable";
    case 4:
        return "TTL Exceeded";
    default:
        return "UnKnown Error Code";
    }
}

} // namespace vandrel
