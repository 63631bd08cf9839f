// Any sequence of outcome records folded into a run's figures as the
// window's reply handler does, each followed by every label text and the
// status line. Records may carry any byte count, delay, outcome and TTL.
//
// Input: a flag byte (bit 0: start from a run already under way, given by
// the next twelve bytes: replies, losses and the delay each reply had), an
// arbitrary double for the float text, then records of ten bytes: byte
// count, delay, outcome, TTL.

#include "FuzzInput.h"
#include "PingStatistics.h"
#include "SysUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

using namespace vandrel;
using vandrel::fuzzing::FuzzInput;

namespace {

constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();

std::string Ms(std::int64_t value) {
    return (value == 0 ? "<1" : std::to_string(value)) + "ms";
}

// The figures after `replied` replies of `delay` ms and `lost` losses, in
// any order: a state a long run really reaches.
TRunStatistics RunUnderWay(std::int32_t replied, std::int32_t lost, std::int32_t delay) {
    TRunStatistics s;
    s.ReplyCount = replied;
    // Sent never passes its top, and replied plus lost never pass sent.
    s.LostCount = static_cast<std::int32_t>(std::min<std::int64_t>(lost, kTop - replied));
    s.SentCount = s.ReplyCount + s.LostCount;
    if (replied > 0) {
        s.MaxDelay = delay;
        s.MinDelay = std::min(delay, kNoReplyYet);
        s.DelaySum = static_cast<long double>(replied) * delay;
        s.AvgDelay = delay;
    }
    if (s.SentCount > 0)
        s.LossPercent = LossPercentOf(lost, replied);
    return s;
}

// "<digits>[<separator><one or two digits>]%", no needless zeros, and the
// number read back is the loss itself.
void CheckLossText(const std::string& text, double loss, const std::string& separator) {
    FUZZ_CHECK(text.size() >= 2 && text.back() == '%');
    std::string number = text.substr(0, text.size() - 1);
    const auto sep = number.find(separator);
    std::string whole = number.substr(0, sep);
    FUZZ_CHECK(!whole.empty() && whole.size() <= 3);
    FUZZ_CHECK(whole.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(whole == "0" || whole[0] != '0');
    if (sep != std::string::npos) {
        const std::string fraction = number.substr(sep + separator.size());
        FUZZ_CHECK(fraction.size() == 1 || fraction.size() == 2);
        FUZZ_CHECK(fraction.find_first_not_of("0123456789") == std::string::npos);
        FUZZ_CHECK(fraction.back() != '0');
        number = whole + "." + fraction;
    }
    FUZZ_CHECK(std::fabs(std::strtod(number.c_str(), nullptr) - loss) < 1e-9);
}

bool SameFigures(const TRunStatistics& a, const TRunStatistics& b) {
    return a.SentCount == b.SentCount && a.LostCount == b.LostCount &&
           a.ReplyCount == b.ReplyCount && a.MaxDelay == b.MaxDelay && a.MinDelay == b.MinDelay &&
           a.DelaySum == b.DelaySum && (a.AvgDelay == b.AvgDelay || std::isnan(a.AvgDelay)) &&
           a.LossPercent == b.LossPercent;
}

void CheckFigures(const TRunStatistics& before, const TRunStatistics& s, bool replied) {
    // At the top of sent's range nothing moves any more.
    if (before.SentCount == kTop) {
        FUZZ_CHECK(SameFigures(before, s));
        return;
    }
    // One more sent; one more replied or lost, as the record says.
    FUZZ_CHECK(s.SentCount == before.SentCount + 1);
    FUZZ_CHECK(s.ReplyCount == before.ReplyCount + (replied ? 1 : 0));
    FUZZ_CHECK(s.LostCount == before.LostCount + (replied ? 0 : 1));
    FUZZ_CHECK(std::int64_t{s.SentCount} == std::int64_t{s.ReplyCount} + s.LostCount);

    if (s.ReplyCount > 0) {
        FUZZ_CHECK(0 <= s.MinDelay && s.MinDelay <= s.MaxDelay && s.MinDelay <= kNoReplyYet);
        FUZZ_CHECK(s.DelaySum >= 0 && std::isfinite(static_cast<double>(s.DelaySum)));
        FUZZ_CHECK(s.AvgDelay >= 0 && std::isfinite(s.AvgDelay));
        FUZZ_CHECK(s.AvgDelay <= s.MaxDelay);
    } else {
        FUZZ_CHECK(s.MaxDelay == 0 && s.MinDelay == kNoReplyYet && s.AvgDelay == 0);
    }
    if (!replied) {
        FUZZ_CHECK(s.MaxDelay == before.MaxDelay && s.MinDelay == before.MinDelay);
        FUZZ_CHECK(s.AvgDelay == before.AvgDelay || std::isnan(before.AvgDelay));
    }

    // The loss cut, not rounded, to two decimals.
    const double exact = 100.0 * s.LostCount / (double{1} * s.LostCount + s.ReplyCount);
    FUZZ_CHECK(s.LossPercent >= 0 && s.LossPercent <= 100);
    FUZZ_CHECK(s.LossPercent <= exact + 1e-9 && s.LossPercent > exact - 0.01 - 1e-9);
    FUZZ_CHECK(std::fabs(s.LossPercent * 100 - std::round(s.LossPercent * 100)) < 1e-6);
}

void CheckTexts(const TRunStatistics& s) {
    FUZZ_CHECK(IntToStr(s.SentCount) == std::to_string(s.SentCount));
    FUZZ_CHECK(IntToStr(s.ReplyCount) == std::to_string(s.ReplyCount));
    FUZZ_CHECK(IntToStr(s.LostCount) == std::to_string(s.LostCount));
    FUZZ_CHECK(MaxDelayText(s.MaxDelay) == Ms(s.MaxDelay));
    FUZZ_CHECK(AvgDelayText(s.AvgDelay) == Ms(static_cast<std::int64_t>(std::trunc(s.AvgDelay))));
    FUZZ_CHECK(MinDelayText(s.MinDelay) == Ms(s.MinDelay == kNoReplyYet ? 0 : s.MinDelay));
    CheckLossText(LossText(s.LossPercent, "."), s.LossPercent, ".");
    CheckLossText(LossText(s.LossPercent, ","), s.LossPercent, ",");
    CheckLossText(LossText(s.LossPercent, "\u066B"), s.LossPercent, "\u066B");
}

void CheckStatus(std::uint8_t outcome, std::uint8_t ttl, std::int32_t delay) {
    const std::string text = StatusText(outcome, ttl, delay);
    switch (outcome) {
    case 0:
        FUZZ_CHECK(text == "Ping Reply   TTL=  " + std::to_string(ttl) +
                               "\tDelay =  " + std::to_string(delay));
        break;
    case 1:
        FUZZ_CHECK(text == "UnKnown Error while Pinging");
        break;
    case 2:
        FUZZ_CHECK(text == "Ping Time Out");
        break;
    case 3:
        FUZZ_CHECK(text == "Destination Unreachable");
        break;
    case 4:
        FUZZ_CHECK(text == "TTL Exceeded");
        break;
    default:
        FUZZ_CHECK(text == "UnKnown Error Code");
    }
}

// Any double: a text that reads back to the value within 15 digits.
void CheckFloatText(double value) {
    const std::string text = FloatToStr(value);
    FUZZ_CHECK(!text.empty() && text.size() < 32);
    if (!std::isfinite(value))
        return;
    // Read back wider: 15 digits of the largest double round up past it.
    const long double back = std::strtold(text.c_str(), nullptr);
    FUZZ_CHECK(std::fabs(back - value) <= std::fabs(static_cast<long double>(value)) * 1e-14L);
    FUZZ_CHECK(FloatToStr(value, ",").find('.') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const bool underWay = (in.Byte() & 1) != 0;
    const auto replies = static_cast<std::int32_t>(in.Long() & 0x7FFFFFFF);
    const auto losses = static_cast<std::int32_t>(in.Long() & 0x7FFFFFFF);
    const auto delay = static_cast<std::int32_t>(in.Long() & 0x7FFFFFFF);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= std::uint64_t{in.Byte()} << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    CheckFloatText(value);

    TRunStatistics stats = underWay ? RunUnderWay(replies, losses, delay) : TRunStatistics{};
    while (!in.Empty()) {
        const auto received = static_cast<std::int32_t>(in.Long());
        const auto roundTrip = static_cast<std::int32_t>(in.Long());
        const std::uint8_t outcome = in.Byte();
        const std::uint8_t ttl = in.Byte();

        const TRunStatistics before = stats;
        CountOutcome(stats, received, roundTrip);
        CheckFigures(before, stats, received != 0 && roundTrip >= 0);
        CheckTexts(stats);
        CheckStatus(outcome, ttl, roundTrip);
    }
    return 0;
}
