#pragma once

// The arithmetic and the texts of the result labels, kept apart from the
// widgets so the rules can be checked case by case.

#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel {

// MinDelay's value while no reply has been counted.
inline constexpr std::int32_t kNoReplyYet = 32767;

// Adds one to a counter. A continuous run can outlast the counters' range;
// they stop at its top rather than overflow, which keeps every figure finite.
void CountOne(std::int32_t& counter);

// The figures of one run, at their values before its first outcome.
struct TRunStatistics {
    std::int32_t SentCount = 0;
    std::int32_t LostCount = 0;
    std::int32_t ReplyCount = 0;
    std::int32_t MaxDelay = 0;
    std::int32_t MinDelay = kNoReplyYet;
    long double DelaySum = 0.0L;
    double AvgDelay = 0.0;
    double LossPercent = 0.0;
};

// Folds one outcome into the figures: one more sent, then replied when bytes
// came and the delay is not negative, lost otherwise (the outcome's kind plays
// no part), then the loss ratio. A lost outcome leaves the delays as they were.
// Once SentCount is at the top of its range, no outcome changes any figure.
void CountOutcome(TRunStatistics& stats, std::int32_t receivedBytes, std::int32_t roundTripMs);

// The loss ratio in percent, cut (not rounded) to two decimals. Each step is
// stored as a double before the next, so 57 lost of 100 gives 56.99: the
// ratio 0.57 is held just below its exact value.
double LossPercentOf(std::int32_t lost, std::int32_t replied);

// "<1ms" for 0, otherwise the number and "ms".
std::string MaxDelayText(std::int32_t maxDelay);
// The average truncated toward zero; "<1ms" when that is 0.
std::string AvgDelayText(double avgDelay);
// "<1ms" for 0 and for kNoReplyYet.
std::string MinDelayText(std::int32_t minDelay);
// The loss in the general float format, then "%".
std::string LossText(double lossPercent, std::string_view decimalSeparator);

// The status line for an outcome; an echo reply reads
// "Ping Reply   TTL=  <ttl>\tDelay =  <ms>", the tab centring the delay.
std::string StatusText(std::uint8_t outcome, std::uint8_t ttl, std::int32_t roundTripMs);

} // namespace vandrel
