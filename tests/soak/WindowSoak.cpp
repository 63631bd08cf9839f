// A long continuous run of the real window against 127.0.0.1, on the
// offscreen platform: Stop ends it after the requested number of exchanges,
// every exchange is counted once as replied or lost, and the process holds
// no more descriptors or memory at the end than after the first thousand.
//
// usage: window-soak [EXCHANGES]   (default 20000)

#include "Application.h"
#include "IdIcmpClient.h"
#include "MainForm.h"
#include "ProcessSample.h"

#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace vandrel;
using vandrel::testing::ProcessSample;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const long long exchanges = argc > 1 ? std::atoll(argv[1]) : 20000;
    if (exchanges < 2000) {
        std::fprintf(stderr, "window-soak: at least 2000 exchanges\n");
        return 2;
    }
    const long long warmUp = 1000;
    const long long every = exchanges / 10;

    TApplication app(argc, argv);
    TTfrmPing form(app, nullptr);
    app.SetMainForm(&form);
    form.show();
    if (!QTest::qWaitForWindowActive(&form)) {
        std::printf("FAIL: the window never became active\n");
        return 1;
    }
    form.cbAddress->setEditText("127.0.0.1");
    form.cbContin->setChecked(true);

    std::vector<ProcessSample> samples;
    samples.reserve(16);
    long long nextSample = warmUp;
    bool stopPressed = false;
    // Runs at each pass over pending events, which the window makes after
    // every exchange. It reads the run's own count: the labels show it once
    // a frame, and the final figures are checked on them below.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const long long sent = form.SentCount();
        if (sent >= nextSample && !stopPressed) {
            samples.push_back(ProcessSample::Take(sent));
            nextSample = (sent / every + 1) * every;
        }
        if (sent >= exchanges && !stopPressed) {
            stopPressed = true;
            QTest::mouseClick(form.btStop, Qt::LeftButton);
        }
    });

    const ProcessSample before = ProcessSample::Take(0);
    watch.start();
    QTest::mouseClick(form.btnPing, Qt::LeftButton); // returns when the run has ended
    watch.stop();
    const ProcessSample after = ProcessSample::Take(form.lbPSent->text().toLongLong());

    std::printf("before: %s\n", before.Text().c_str());
    for (const auto& s : samples)
        std::printf("sample: %s\n", s.Text().c_str());
    const long long sent = form.lbPSent->text().toLongLong();
    const long long replied = form.lbPReply->text().toLongLong();
    const long long lost = form.lbPLost->text().toLongLong();
    const TReplyStatus& last = form.ICMP->LastReply();
    std::printf("sent=%lld replied=%lld lost=%lld loss=%s last_seq=%u status=[%s]\n", sent, replied,
                lost, form.lbPLoss->text().toUtf8().constData(), last.SequenceNumber,
                form.sbStat->SimpleText().c_str());

    bool ok = true;
    auto fail = [&](const std::string& what) {
        std::printf("FAIL: %s\n", what.c_str());
        ok = false;
    };
    if (!stopPressed)
        fail("the run ended before Stop was pressed");
    // Stop takes effect at most one exchange after it was pressed.
    if (sent < exchanges || sent > exchanges + 1)
        fail("sent is not the number of exchanges requested");
    if (replied + lost != sent)
        fail("sent differs from replied plus lost");
    if (lost != 0 || form.lbPLoss->text() != "0%")
        fail("loopback left exchanges unanswered");
    // The last answer's sequence number comes off the wire: the count of
    // requests the engine built, independent of the window's counters.
    if (last.Outcome != rkEchoReply || last.SequenceNumber != static_cast<std::uint16_t>(sent - 1))
        fail("the window counted a different number of exchanges than were made");
    if (form.sbStat->SimpleText() != " Ready....")
        fail("the window did not return to its idle state");
    if (after.OpenDescriptors != before.OpenDescriptors)
        fail("descriptors open after the run differ from before it");
    if (samples.size() < 2)
        fail("too few samples");
    for (const auto& s : samples) {
        const std::string grown = GrowthBeyondSlack(samples.front(), s);
        if (!grown.empty())
            fail("grew after warm-up: " + grown + "at " + s.Text());
    }
    return ok ? 0 : 1;
}
