// The arithmetic and texts of the result labels and the status line, case
// by case, and the conversions they stand on.

#include "FakeForm.h"
#include "PingStatistics.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vandrel::testing {
namespace {

using C = TControl;

// The rows go through both steps, LossPercentOf and then LossText. Two lost of three is 66.666...
// and must read 66.66%, where rounding would give 66.67%. Zeros at the end are dropped: 3 lost of
// 1000 reads 0.3%, not 0.30%.
TEST(Statistics, LossTextIsCutNotRounded) {
    struct Row {
        int lost, replied;
        const char* text;
    };
    // 57 lost of 100 is expected as 56.99% and 69 of 100 as 68.99%, yet 29 of 100 as a plain 29%.
    // These texts depend on how a binary fraction falls just under or on the whole number before
    // the cut, so another floating-point type or order of operations in the calculation can change
    // them.
    const Row rows[] = {
        {1, 2, "33.33%"},   {2, 1, "66.66%"}, {1, 6, "14.28%"}, {57, 43, "56.99%"},
        {69, 31, "68.99%"}, {29, 71, "29%"},  {3, 997, "0.3%"}, {1, 9999, "0.01%"},
        {1, 0, "100%"},     {0, 5, "0%"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(LossText(LossPercentOf(r.lost, r.replied), "."), r.text)
            << r.lost << " of " << r.lost + r.replied;
}

// The figures repeat rows of the test above, so that only the separator differs.
TEST(Statistics, LossTextUsesTheGivenSeparator) {
    EXPECT_EQ(LossText(LossPercentOf(1, 2), ","), "33,33%");
    EXPECT_EQ(LossText(LossPercentOf(3, 997), ","), "0,3%");
    // A separator beyond Latin-1 (U+066B, Arabic) is kept whole.
    EXPECT_EQ(LossText(LossPercentOf(1, 2), "\u066B"), "33\u066B33%");
}

// Delays are cut to whole milliseconds, so an average of 12.5 reads 12ms and 1.9 reads 1ms. What
// is left below 1 reads "<1ms" instead of 0ms.
TEST(Statistics, DelayTexts) {
    EXPECT_EQ(MaxDelayText(0), "<1ms");
    EXPECT_EQ(MaxDelayText(15), "15ms");
    EXPECT_EQ(AvgDelayText(0.9), "<1ms");
    EXPECT_EQ(AvgDelayText(1.9), "1ms");
    EXPECT_EQ(AvgDelayText(12.5), "12ms");
    // With no reply yet the minimum must read the same as a minimum of 0. The highest number shown
    // is 32766: in the table below a single reply of 32767 ms leaves the minimum at "<1ms".
    EXPECT_EQ(MinDelayText(kNoReplyYet), "<1ms");
    EXPECT_EQ(MinDelayText(0), "<1ms");
    EXPECT_EQ(MinDelayText(32766), "32766ms");
}

// Each row feeds records to the form's reply handler, one by one:
// "outcome/bytes/rtt/ttl" separated by spaces, the address always 10.0.0.7
// but "0.0.0.0" for a time-out.
TEST(Statistics, ReplyHandlerLabelsAndStatus) {
    // Blanks and the tab count in the comparison. The status line gives the bare delay, so a reply
    // of 0 ms ends in "Delay =  0" while the labels say "<1ms".
    const std::string reply = "Ping Reply   TTL=  ";
    auto replyText = [&](int ttl, int delay) {
        return reply + std::to_string(ttl) + "\tDelay =  " + std::to_string(delay);
    };
    struct Row {
        const char* name;
        std::string records;
        std::string labels; // sent replied lost max avg min loss
        std::string address;
        std::string status;
    };
    // Bytes and delay decide whether a record counts as a reply; the outcome only picks the status
    // text. So kind 3 with 56 bytes and 2 ms is a reply, while kind 0 with a delay of -1 is lost.
    // Averages: 10 and 15 ms give 12.5, shown as 12ms; nine times 1 and once 10 give 19 / 10 =
    // 1.9, shown as 1ms.
    const Row rows[] = {
        {"first is a time-out", "2/0/0/0", "1 0 1 <1ms <1ms <1ms 100%", "0.0.0.0", "Ping Time Out"},
        {"reply of 0 ms", "0/72/0/64", "1 1 0 <1ms <1ms <1ms 0%", "10.0.0.7", replyText(64, 0)},
        {"10 and 15 ms", "0/72/10/64 0/72/15/128", "2 2 0 15ms 12ms 10ms 0%", "10.0.0.7",
         replyText(128, 15)},
        {"average 1.9",
         "0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 "
         "0/72/10/1",
         "10 10 0 10ms 1ms 1ms 0%", "10.0.0.7", replyText(1, 10)},
        {"error kind", "1/72/3/64", "1 1 0 3ms 3ms 3ms 0%", "10.0.0.7",
         "UnKnown Error while Pinging"},
        {"unknown kind counts by its figures", "5/72/4/64 9/0/4/64", "2 1 1 4ms 4ms 4ms 50%",
         "10.0.0.7", "UnKnown Error Code"},
        {"unreachable with a delay is a reply", "3/56/2/64", "1 1 0 2ms 2ms 2ms 0%", "10.0.0.7",
         "Destination Unreachable"},
        {"ttl exceeded without a delay is lost", "4/56/-1/64", "1 0 1 <1ms <1ms <1ms 100%",
         "10.0.0.7", "TTL Exceeded"},
        {"negative delay is lost", "0/72/-1/64", "1 0 1 <1ms <1ms <1ms 100%", "10.0.0.7",
         replyText(64, -1)},
        {"minimum of exactly 32767", "0/72/32767/64", "1 1 0 32767ms 32767ms <1ms 0%", "10.0.0.7",
         replyText(64, 32767)},
        {"every delay above 32767", "0/72/40000/64 0/72/50000/64", "2 2 0 50000ms 45000ms <1ms 0%",
         "10.0.0.7", replyText(64, 50000)},
        {"lost keeps the average", "0/72/8/64 2/0/0/0 2/0/0/0", "3 1 2 8ms 8ms 8ms 66.66%",
         "0.0.0.0", "Ping Time Out"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new form for each row, so that its counters do not carry over; the records within a
        // row add up on the same form.
        FakeForm f;
        std::istringstream records(row.records);
        for (std::string record; records >> record;) {
            int outcome = 0, bytes = 0, rtt = 0, ttl = 0;
            // A record that does not give four numbers ends the whole test, not just its row.
            ASSERT_EQ(std::sscanf(record.c_str(), "%d/%d/%d/%d", &outcome, &bytes, &rtt, &ttl), 4);
            TReplyStatus r;
            // The cast lets rows pass numbers such as 5 and 9, which must end in the status
            // "UnKnown Error Code".
            r.Outcome = static_cast<TReplyOutcome>(outcome);
            r.ReceivedBytes = bytes;
            r.RoundTripMs = rtt;
            r.Ttl = static_cast<std::uint8_t>(ttl);
            r.SourceAddress = r.Outcome == rkTimedOut ? "0.0.0.0" : "10.0.0.7";
            f.form.ICMPReply(f.form.ICMP, r);
            const TRunStatistics& s = f.form.Statistics();
            // Checked after each record and not only at the end of the row, so a passing imbalance
            // is caught too.
            EXPECT_EQ(s.SentCount, s.LostCount + s.ReplyCount);
        }
        std::string shown;
        // The order must be that of the labels column: sent, replied, lost, max, avg, min, loss.
        for (C label : {C::lbPSent, C::lbPReply, C::lbPLost, C::lbXDelay, C::lbADelay, C::lbNDelay,
                        C::lbPLoss})
            shown += (shown.empty() ? "" : " ") + f.view.At(label).Text;
        EXPECT_EQ(shown, row.labels);
        EXPECT_EQ(f.view.At(C::lbAddress).Text, row.address);
        EXPECT_EQ(f.view.At(C::sbStat).Text, row.status);
    }
}

TEST(Statistics, LabelsFollowTheLocalesSeparatorAndUnchangedTextsAreNotSetAgain) {
    FakeForm f;
    f.host.Separator = ",";
    TReplyStatus lost;
    lost.Outcome = rkTimedOut;
    lost.SourceAddress = "0.0.0.0";
    TReplyStatus replied;
    replied.ReceivedBytes = 72;
    replied.SourceAddress = "127.0.0.1";
    f.form.ICMPReply(f.form.ICMP, lost);
    // Taken after the first outcome: the two replies that follow must leave this count as it is.
    const int maxSet = f.view.At(C::lbXDelay).TextsSet;
    f.form.ICMPReply(f.form.ICMP, replied);
    f.form.ICMPReply(f.form.ICMP, replied);
    EXPECT_EQ(f.view.At(C::lbPLoss).Text, "33,33%");
    // The maximum stayed "<1ms" through three outcomes: set once only.
    EXPECT_EQ(f.view.At(C::lbXDelay).Text, "<1ms");
    EXPECT_EQ(f.view.At(C::lbXDelay).TextsSet, maxSet);
    EXPECT_EQ(maxSet, 1);
}

TEST(Statistics, CountersStopAtTheTopOfTheirRange) {
    const std::int32_t top = 2147483647;
    // The first pair names its type, and the plain braces behind it take theirs from it. From top
    // the counter must stay at top, since overflow of a signed integer is undefined in C++.
    for (const auto& [from, to] : {std::pair{0, 1}, {41, 42}, {top - 1, top}, {top, top}}) {
        std::int32_t counter = from;
        CountOne(counter);
        EXPECT_EQ(counter, to);
    }
}

TEST(Statistics, FiguresStandStillOnceSentIsAtItsTop) {
    const std::int32_t top = 2147483647;
    TRunStatistics s;
    // A consistent state one step below the top: top - 2 replies and 1 lost make top - 1 sent. The
    // next outcome is the last that may count.
    s.SentCount = top - 1;
    s.ReplyCount = top - 2;
    s.LostCount = 1;
    s.MaxDelay = 10;
    s.MinDelay = 10;
    // The long double factor keeps the product from overflowing an int, and the sum agrees with an
    // average of 10.
    s.DelaySum = 10.0L * (top - 2);
    s.AvgDelay = 10;
    CountOutcome(s, 72, 10);
    EXPECT_EQ(s.SentCount, top);
    EXPECT_EQ(s.ReplyCount, top - 1);
    // At the top, a reply of 20 ms must raise neither maximum nor average, and a lost one must not
    // raise the lost count.
    for (const auto& [bytes, delay] : {std::pair{72, 10}, {72, 20}, {0, 0}}) {
        CountOutcome(s, bytes, delay);
        EXPECT_EQ(s.SentCount, top);
        // Added in 64 bits, because one count too many would overflow a 32-bit sum.
        EXPECT_EQ(std::int64_t{s.ReplyCount} + s.LostCount, std::int64_t{top});
        EXPECT_EQ(s.MaxDelay, 10);
        EXPECT_EQ(s.AvgDelay, 10.0);
    }
}

TEST(Conversions, StrToInt) {
    struct Row {
        const char* text;
        bool valid;
        std::int32_t value;
    };
    // Blanks are accepted in front but not behind, and $ marks hexadecimal, so "$10" is 16. The
    // lowest value is written as a subtraction because 2147483648 does not fit an int. The value
    // of an invalid row is not compared.
    const Row rows[] = {
        {"1000", true, 1000},
        {"  42", true, 42},
        {"$10", true, 16},
        {"-5", true, -5},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"10 ", false, 0},
        {"ten", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("[") + r.text + "]");
        if (r.valid) {
            EXPECT_EQ(StrToInt(r.text), r.value);
            continue;
        }
        // Written out instead of EXPECT_THROW because the message is checked as well as the type.
        try {
            StrToInt(r.text);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, std::string("'") + r.text + "' is not a valid integer value");
        }
    }
}

TEST(Conversions, MessageForDisplayAppendsAFullStopAfterWhatSortsAboveIt) {
    // The full stop has code 0x2E. A slash, 0x2F, is the first character above it and gets one, as
    // do letters, digits and the question mark. An exclamation mark, a bracket, a comma, a blank
    // or a line end lies below and gets none, and an empty message stays empty.
    const std::pair<const char*, const char*> rows[] = {
        {"Non-echo type response received", "Non-echo type response received."},
        {"Error 7", "Error 7."},
        {"Really?", "Really?."},
        {"Cannot allocate socket.", "Cannot allocate socket."},
        {"Stop!", "Stop!"},
        {"(x)", "(x)"},
        {"a,", "a,"},
        {"Operation would block. ", "Operation would block. "},
        {"Socket Error # 11001\r\n", "Socket Error # 11001\r\n"},
        {"a/", "a/."},
        {"", ""},
    };
    for (const auto& [message, shown] : rows)
        EXPECT_EQ(MessageForDisplay(message), shown) << message;
}

TEST(Conversions, TitleFromProgramFile) {
    // Directories end at a slash or a backslash, and the name ends at its first dot, so
    // VANDREL.PING.EXE gives Vandrel. The first letter keeps its case and the rest become lower
    // case, which is why vandrel-ping is unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {"/usr/bin/vandrel-ping", "vandrel-ping"},
        {"C:\\Tools\\VANDREL.PING.EXE", "Vandrel"},
        {"./VandrelPing", "Vandrelping"},
        {"PING", "Ping"},
    };
    for (const auto& [path, title] : rows)
        EXPECT_EQ(TitleFromProgramFile(path), title) << path;
}

} // namespace
} // namespace vandrel::testing
