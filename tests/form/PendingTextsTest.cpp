// Texts held for a frame during a run, against a clock the test moves: each
// slow exchange shows its own outcome as it returns, fast ones share a frame.

#include "PendingTexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::testing {
namespace {

using C = TControl;
constexpr std::int64_t kMs = 1'000'000;

struct Shown {
    std::int64_t AtNs;
    std::string Sent;
    std::string Lost;
};

// A run of exchanges that each take exchangeNs and time out: after each
// one the outcome's texts are put and the exchange's end is met; at the end
// of the run whatever still waits is taken. What was shown, when.
std::vector<Shown> ShownDuringRun(std::int64_t exchangeNs, int exchanges) {
    std::int64_t now = 0;
    TPendingTexts pending([&] { return now; });
    std::vector<Shown> shown;
    bool fresh = true; // the next text shown starts a new frame
    auto show = [&](C control, const std::string& text) {
        if (std::exchange(fresh, false))
            shown.push_back({now, "", ""});
        (control == C::lbPSent ? shown.back().Sent : shown.back().Lost) = text;
    };
    for (int i = 1; i <= exchanges; ++i) {
        now += exchangeNs;
        pending.Put(C::lbPSent, std::to_string(i));
        pending.Put(C::lbPLost, std::to_string(i));
        fresh = true;
        pending.TakeIfFrameDue(show);
    }
    fresh = true;
    pending.Take(show);
    return shown;
}

std::string SentShown(const std::vector<Shown>& shown) {
    std::string values;
    for (const Shown& s : shown)
        values += (values.empty() ? "" : " ") + s.Sent;
    return values;
}

TEST(PendingTexts, EachOutcomeShowsAsItsExchangeReturnsUnlessAFrameHasNotPassed) {
    struct Case {
        std::int64_t ExchangeNs;
        int Exchanges;
        const char* Sent; // the counts shown, in turn
    };
    for (const Case& c : {
             Case{500 * kMs, 6, "1 2 3 4 5 6"},  // a silent host, 500 ms time-out
             Case{17 * kMs, 4, "1 2 3 4"},       // just over a frame
             Case{10 * kMs, 10, "1 3 5 7 9 10"}, // faster than frames: the run's end shows the last
             Case{1 * kMs, 40, "1 18 35 40"},
             Case{0, 1000, "1 1000"},
         }) {
        SCOPED_TRACE(std::to_string(c.ExchangeNs) + " ns a exchange");
        const std::vector<Shown> shown = ShownDuringRun(c.ExchangeNs, c.Exchanges);
        EXPECT_EQ(SentShown(shown), c.Sent);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // Every change of one outcome at once.
            EXPECT_EQ(shown[i].Sent, shown[i].Lost);
            // Shown as its own exchange returned, not a frame or an
            // exchange later.
            EXPECT_EQ(shown[i].AtNs, std::stoll(shown[i].Sent) * c.ExchangeNs);
        }
    }
}

TEST(PendingTexts, AFrameFallsDueAFrameAfterTheTextsWereLastShown) {
    std::int64_t now = 100 * kMs;
    TPendingTexts pending([&] { return now; });
    int shown = 0;
    auto show = [&](C, const std::string&) { ++shown; };
    EXPECT_EQ(pending.UntilFrameNs(), 0); // nothing shown yet
    EXPECT_FALSE(pending.TakeIfFrameDue(show)) << "nothing waits";
    EXPECT_TRUE(pending.Put(C::sbStat, "Pinging...."));
    EXPECT_FALSE(pending.Put(C::sbStat, "Ping Time Out"));
    EXPECT_TRUE(pending.TakeIfFrameDue(show));
    EXPECT_EQ(shown, 1);

    now += 5 * kMs;
    EXPECT_TRUE(pending.Put(C::lbPSent, "2"));
    EXPECT_EQ(pending.UntilFrameNs(), TPendingTexts::kFrameNs - 5 * kMs);
    EXPECT_FALSE(pending.TakeIfFrameDue(show));
    now += TPendingTexts::kFrameNs - 5 * kMs - 1;
    EXPECT_FALSE(pending.TakeIfFrameDue(show));
    now += 1;
    EXPECT_EQ(pending.UntilFrameNs(), 0);
    EXPECT_TRUE(pending.TakeIfFrameDue(show));
    EXPECT_EQ(shown, 2);
    // Waiting without new texts moves nothing: the next frame counts from here.
    now += 3 * kMs;
    EXPECT_EQ(pending.UntilFrameNs(), TPendingTexts::kFrameNs - 3 * kMs);
}

} // namespace
} // namespace vandrel::testing
