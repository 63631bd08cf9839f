// The arithmetic and texts of the result labels and the status line, case
// by case, and the class-library conversions they stand on.

#include "AppTestSupport.h"
#include "PingStatistics.h"
#include "SysUtils.h"

#include <QLocale>
#include <QtTest>

using namespace vandrel;
using namespace vandrel::testing;

// Checks how outcomes become figures and figures become text, at two levels. Some cases call the
// conversion and counting functions directly with plain values; others build the real window and
// hand made-up replies to its ICMPReply handler, then read the labels, so no run is started. Each
// window case builds its own form, which starts its counters at zero, while the application and
// Qt's default locale are shared by the whole program. Most functions come in pairs, where the one
// ending in _data supplies the rows for the other.
class StatisticsTest : public QObject {
    Q_OBJECT

private slots:
    void lossText_data() {
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("replied");
        QTest::addColumn<QString>("text");
        QTest::newRow("1 of 3") << 1 << 2 << "33.33%";
        QTest::newRow("2 of 3 cut, not rounded") << 2 << 1 << "66.66%";
        QTest::newRow("1 of 7") << 1 << 6 << "14.28%";
        // The percentage worked out here falls just short of 57, and cutting after two decimals
        // then shows 56.99. Rounding anywhere on the way would turn this row into 57% and the next
        // into 69%.
        QTest::newRow("57 of 100 just below") << 57 << 43 << "56.99%";
        QTest::newRow("69 of 100 just below") << 69 << 31 << "68.99%";
        QTest::newRow("29 of 100 exact") << 29 << 71 << "29%";
        // Zeros at the end are dropped: 3 of 1000 is 0.30 and shows as 0.3, as 29.00 above shows
        // as 29 without a separator.
        QTest::newRow("3 of 1000") << 3 << 997 << "0.3%";
        QTest::newRow("1 of 10000") << 1 << 9999 << "0.01%";
        QTest::newRow("1 of 1") << 1 << 0 << "100%";
        QTest::newRow("none lost") << 0 << 5 << "0%";
    }

    void lossText() {
        QFETCH(int, lost);
        QFETCH(int, replied);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(LossText(LossPercentOf(lost, replied), ".")), text);
    }

    // The separator is passed as a string, not as one char, because U+066B takes two bytes in
    // UTF-8.
    void lossUsesTheLocalesSeparator() {
        QCOMPARE(QString::fromStdString(LossText(LossPercentOf(1, 2), ",")), QString("33,33%"));
        QCOMPARE(QString::fromStdString(LossText(LossPercentOf(3, 997), ",")), QString("0,3%"));
        // A separator beyond Latin-1 (U+066B, Arabic) is kept whole.
        QCOMPARE(QString::fromStdString(LossText(LossPercentOf(1, 2), "\u066B")),
                 QString("33\u066B33%"));
    }

    void delayTexts() {
        QCOMPARE(MaxDelayText(0), std::string("<1ms"));
        QCOMPARE(MaxDelayText(15), std::string("15ms"));
        QCOMPARE(AvgDelayText(0.9), std::string("<1ms"));
        QCOMPARE(AvgDelayText(1.9), std::string("1ms"));
        // The average is cut, not rounded: 12.5 gives 12 as 1.9 gives 1, and whatever is cut to 0
        // shows as <1ms.
        QCOMPARE(AvgDelayText(12.5), std::string("12ms"));
        // Before the first reply the minimum holds this marker, which must look like a delay of 0
        // and not appear as a number.
        QCOMPARE(MinDelayText(kNoReplyYet), std::string("<1ms"));
        QCOMPARE(MinDelayText(0), std::string("<1ms"));
        QCOMPARE(MinDelayText(32766), std::string("32766ms"));
    }

    // Each row feeds records to the real window's reply handler, one by one:
    // "outcome/bytes/rtt/ttl" separated by spaces, the address always
    // 10.0.0.7 but "0.0.0.0" for a time-out.
    void replyHandler_data() {
        QTest::addColumn<QString>("records");
        QTest::addColumn<QString>("labels"); // sent replied lost max avg min loss
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("status");
        const QString reply = "Ping Reply   TTL=  %1\tDelay =  %2";
        QTest::newRow("first is a time-out") << "2/0/0/0"
                                             << "1 0 1 <1ms <1ms <1ms 100%"
                                             << "0.0.0.0"
                                             << "Ping Time Out";
        QTest::newRow("reply of 0 ms") << "0/72/0/64"
                                       << "1 1 0 <1ms <1ms <1ms 0%"
                                       << "10.0.0.7" << reply.arg(64).arg(0);
        // The average is (10 + 15) / 2 = 12.5, cut to 12. The status line tells only the last
        // record, hence TTL 128 and delay 15.
        QTest::newRow("10 and 15 ms") << "0/72/10/64 0/72/15/128"
                                      << "2 2 0 15ms 12ms 10ms 0%"
                                      << "10.0.0.7" << reply.arg(128).arg(15);
        // Nine replies of 1 ms and one of 10 ms make 19 / 10 = 1.9, shown as 1ms.
        QTest::newRow("average 1.9")
            << "0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 0/72/1/1 "
               "0/72/1/1 0/72/10/1"
            << "10 10 0 10ms 1ms 1ms 0%"
            << "10.0.0.7" << reply.arg(1).arg(10);
        // The outcome kind picks the status text only. With 72 bytes and a delay of 3 ms this
        // error still counts as a reply.
        QTest::newRow("error kind") << "1/72/3/64"
                                    << "1 1 0 3ms 3ms 3ms 0%"
                                    << "10.0.0.7"
                                    << "UnKnown Error while Pinging";
        // The first record has bytes and a delay, so it counts as a reply; the second has a delay
        // but 0 bytes, so it is lost. One of two lost gives 50%.
        QTest::newRow("unknown kind counts by its figures") << "5/72/4/64 9/0/4/64"
                                                            << "2 1 1 4ms 4ms 4ms 50%"
                                                            << "10.0.0.7"
                                                            << "UnKnown Error Code";
        QTest::newRow("unreachable with a delay is a reply") << "3/56/2/64"
                                                             << "1 1 0 2ms 2ms 2ms 0%"
                                                             << "10.0.0.7"
                                                             << "Destination Unreachable";
        QTest::newRow("ttl exceeded without a delay is lost") << "4/56/-1/64"
                                                              << "1 0 1 <1ms <1ms <1ms 100%"
                                                              << "10.0.0.7"
                                                              << "TTL Exceeded";
        // Bytes alone do not make a reply either: the delay must not be negative. The status line
        // still uses the reply text, with -1 in it.
        QTest::newRow("negative delay is lost") << "0/72/-1/64"
                                                << "1 0 1 <1ms <1ms <1ms 100%"
                                                << "10.0.0.7" << reply.arg(64).arg(-1);
        // A minimum of 32767 cannot be told from the state before any reply, so its label shows
        // <1ms, while maximum and average show the real figure.
        QTest::newRow("minimum of exactly 32767") << "0/72/32767/64"
                                                  << "1 1 0 32767ms 32767ms <1ms 0%"
                                                  << "10.0.0.7" << reply.arg(64).arg(32767);
        // The minimum only moves down from its starting value, which neither delay is below, so it
        // stays <1ms. The average is (40000 + 50000) / 2 = 45000.
        QTest::newRow("every delay above 32767") << "0/72/40000/64 0/72/50000/64"
                                                 << "2 2 0 50000ms 45000ms <1ms 0%"
                                                 << "10.0.0.7" << reply.arg(64).arg(50000);
        // Time-outs do not enter the average: it stays 8 / 1 and is not divided by the 3 sent. The
        // address label does follow the last record, so it ends at 0.0.0.0.
        QTest::newRow("lost keeps the average") << "0/72/8/64 2/0/0/0 2/0/0/0"
                                                << "3 1 2 8ms 8ms 8ms 66.66%"
                                                << "0.0.0.0"
                                                << "Ping Time Out";
    }

    void replyHandler() {
        QFETCH(QString, records);
        QFETCH(QString, labels);
        QFETCH(QString, address);
        QFETCH(QString, status);
        ScriptedSocketApi api;
        TTfrmPing form(*TApplication::Instance(), &api);
        for (const QString& record : records.split(' ')) {
            const QStringList f = record.split('/');
            TReplyStatus r;
            // The cast lets a row use kinds the handler has no text for, such as 5 and 9.
            r.Outcome = static_cast<TReplyOutcome>(f[0].toInt());
            r.ReceivedBytes = f[1].toInt();
            r.RoundTripMs = f[2].toInt();
            r.Ttl = static_cast<std::uint8_t>(f[3].toInt());
            r.SourceAddress = r.Outcome == rkTimedOut ? "0.0.0.0" : "10.0.0.7";
            form.ICMPReply(form.ICMP, r);
            // Checked after each record, so two miscounts that cancel out by the end of a row are
            // still caught.
            QCOMPARE(form.SentCount(), form.LostCount() + form.ReplyCount());
        }
        const QStringList shown = {form.lbPSent->text(),  form.lbPReply->text(),
                                   form.lbPLost->text(),  form.lbXDelay->text(),
                                   form.lbADelay->text(), form.lbNDelay->text(),
                                   form.lbPLoss->text()};
        QCOMPARE(shown.join(' '), labels);
        QCOMPARE(form.lbAddress->text(), address);
        QCOMPARE(QString::fromStdString(form.sbStat->SimpleText()), status);
    }

    // One more than 2147483647 would overflow a signed 32-bit integer, which is undefined in C++,
    // so the counter has to stay where it is.
    void countersStopAtTheTopOfTheirRange() {
        const std::int32_t top = 2147483647;
        for (const auto& [from, to] : {std::pair{0, 1}, {41, 42}, {top - 1, top}, {top, top}}) {
            std::int32_t counter = from;
            CountOne(counter);
            QCOMPARE(counter, to);
        }
    }

    // A continuous run that reaches the top of sent's range keeps figures
    // that agree: replied plus lost stay sent, the average stays the delay.
    void figuresStandStillOnceSentIsAtItsTop() {
        const std::int32_t top = 2147483647;
        TRunStatistics s;
        // Counting up to here would take over two billion outcomes, so the state is set by hand.
        // It must agree with itself: top - 2 replied and 1 lost make top - 1 sent, and the sum is
        // 10 ms for each reply.
        s.ReplyCount = top - 2;
        s.LostCount = 1;
        s.SentCount = top - 1;
        s.MaxDelay = s.MinDelay = 10;
        s.DelaySum = 10.0L * (top - 2);
        s.AvgDelay = 10;
        // This outcome is the last one there is room for: sent reaches its top and replied becomes
        // top - 1.
        CountOutcome(s, 72, 10);
        QCOMPARE(s.SentCount, top);
        QCOMPARE(s.ReplyCount, top - 1);
        // A like reply, a slower one and a loss all arrive with sent at its top. If the 20 ms
        // reply were still counted, the maximum would become 20 and the average would leave 10.
        for (const auto& [bytes, delay] : {std::pair{72, 10}, {72, 20}, {0, 0}}) {
            CountOutcome(s, bytes, delay);
            QCOMPARE(s.SentCount, top);
            // Added in 64 bits, so a total beyond the top shows up as a difference instead of
            // overflowing.
            QCOMPARE(std::int64_t{s.ReplyCount} + s.LostCount, std::int64_t{top});
            QCOMPARE(s.MaxDelay, 10);
            QCOMPARE(s.AvgDelay, 10.0);
        }
    }

    void labelsFollowTheLocalesSeparator() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ScriptedSocketApi api;
        TTfrmPing form(*TApplication::Instance(), &api);
        TReplyStatus lost;
        lost.Outcome = rkTimedOut;
        TReplyStatus replied;
        // Only the bytes are set; the outcome and delay a new record starts with already make it a
        // reply. One lost and two replied give 33,33%.
        replied.ReceivedBytes = 72;
        form.ICMPReply(form.ICMP, lost);
        form.ICMPReply(form.ICMP, replied);
        form.ICMPReply(form.ICMP, replied);
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the German locale to the cases that follow.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(form.lbPLoss->text(), QString("33,33%"));
    }

    void valueLabelsGrowWithTheirText() {
        ScriptedSocketApi api;
        TTfrmPing form(*TApplication::Instance(), &api);
        const int narrow = form.lbAddress->width();
        TReplyStatus r;
        r.ReceivedBytes = 72;
        r.SourceAddress = "255.255.255.255";
        form.ICMPReply(form.ICMP, r);
        QVERIFY(form.lbAddress->width() > 4 * narrow);
        // The label's corner stays in place, so the added width goes to the right.
        QCOMPARE(form.lbAddress->pos(), QPoint(120, 88));
    }

    void strToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "1000" << true << 1000;
        QTest::newRow("spaces before") << "  42" << true << 42;
        QTest::newRow("hex") << "$10" << true << 16;
        QTest::newRow("negative") << "-5" << true << -5;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
        // applied only after the literal is read.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        // Blanks are accepted before the number but not after it. In the rows that are not valid
        // the 0 is a filler and is not compared.
        QTest::newRow("space after") << "10 " << false << 0;
        QTest::newRow("words") << "ten" << false << 0;
    }

    void strToInt() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const std::string s = text.toStdString();
        if (valid) {
            QCOMPARE(StrToInt(s), value);
            return;
        }
        try {
            StrToInt(s);
            QFAIL("no exception");
        } catch (const EConvertError& e) {
            // The message quotes the text exactly as given, so the trailing blank of "10 " must
            // still be there.
            QCOMPARE(QString::fromStdString(e.Message),
                     "'" + text + "' is not a valid integer value");
        }
    }

    // The rows fit one rule: a full stop is added when the last character comes after '.' in
    // ASCII. Letters, digits, '?' and '/' do; '!', ')', ',', a blank and a line break do not. An
    // empty message stays empty.
    void messageForDisplay_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Non-echo type response received"
                                << "Non-echo type response received.";
        QTest::newRow("digit") << "Error 7"
                               << "Error 7.";
        QTest::newRow("question") << "Really?"
                                  << "Really?.";
        QTest::newRow("full stop") << "Cannot allocate socket."
                                   << "Cannot allocate socket.";
        QTest::newRow("bang") << "Stop!"
                              << "Stop!";
        QTest::newRow("paren") << "(x)"
                               << "(x)";
        QTest::newRow("comma") << "a,"
                               << "a,";
        QTest::newRow("blank") << "Operation would block. "
                               << "Operation would block. ";
        QTest::newRow("line break") << "Socket Error # 11001\r\n"
                                    << "Socket Error # 11001\r\n";
        QTest::newRow("slash") << "a/"
                               << "a/.";
        QTest::newRow("empty") << ""
                               << "";
    }

    void messageForDisplay() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(MessageForDisplay(message.toStdString())), shown);
    }

    // The title is the name after the last slash or backslash, up to its first dot. Its first
    // character is kept as it is and the rest is made lower case: VANDREL.PING.EXE gives Vandrel,
    // while vandrel-ping keeps its small v.
    void titleFromProgramFile_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/vandrel-ping"
                               << "vandrel-ping";
        QTest::newRow("windows") << "C:\\Tools\\VANDREL.PING.EXE"
                                 << "Vandrel";
        QTest::newRow("mixed") << "./VandrelPing"
                               << "Vandrelping";
        QTest::newRow("no folder") << "PING"
                                   << "Ping";
    }

    void titleFromProgramFile() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(TitleFromProgramFile(path.toStdString())), title);
    }
};

int main(int argc, char** argv) {
    // Qt picks its platform when the application object is made, so this has to be set before; the
    // windows then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    StatisticsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StatisticsTest.moc"
