// The window's run against the engine alone, in one process, on the real
// raw socket to 127.0.0.1: a counted run started with the real window's Ping
// button, and the same number of TIdIcmpClient::PingOnce calls, interleaved
// round by round. Then continuous runs stopped with a click that is posted
// while an exchange is under way, counting the exchanges after the press.
//
//   bench-window-run [COUNT [ROUNDS [PRESSES]]]     defaults 1000 7 5
//
// COUNT must be one that the count box offers. Prints ROW lines on stdout,
// details on stderr; exits 77 where no raw socket may be opened.

#include "Application.h"
#include "IdIcmpClient.h"
#include "IdSocketApi.h"
#include "MainForm.h"

#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vandrel;

namespace {

using Clock = std::chrono::steady_clock;

bool RawSocketAllowed() {
    const int s = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (s < 0)
        return false;
    ::close(s);
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// A click as the window system would deliver it: queued, and handled at the
// next pass over pending events rather than at once.
void PostClick(QWidget* widget) {
    const QPointF at = QPointF(widget->rect().center());
    const QPointF global = QPointF(widget->mapToGlobal(widget->rect().center()));
    QCoreApplication::postEvent(widget,
                                new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget,
                                new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

int Arg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    const int count = Arg(argc, argv, 1, 1000);
    const int rounds = std::max(1, Arg(argc, argv, 2, 7));
    const int presses = std::max(1, Arg(argc, argv, 3, 5));
    if (!RawSocketAllowed()) {
        std::fprintf(stderr, "bench-window-run: no raw socket here (needs root or cap_net_raw)\n");
        return 77;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    TApplication app(qtArgc, argv);

    TTfrmPing form(app);
    app.SetMainForm(&form);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "bench-window-run: the window was never shown\n");
        return 1;
    }
    const int countIndex = form.cbNPings->findText(QString::number(count));
    if (countIndex < 0 || form.cbAddress->currentText() != "127.0.0.1") {
        std::fprintf(stderr, "bench-window-run: the count box does not offer %d\n", count);
        return 2;
    }
    form.cbNPings->setCurrentIndex(countIndex);

    auto windowRun = [&]() -> double {
        const auto start = Clock::now();
        QTest::mouseClick(form.btnPing, Qt::LeftButton); // returns when the run has ended
        const double us = Microseconds(Clock::now() - start);
        if (form.SentCount() != count || form.ReplyCount() != count) {
            std::fprintf(stderr, "bench-window-run: window run sent %d, replied %d of %d\n",
                         form.SentCount(), form.ReplyCount(), count);
            std::exit(1);
        }
        return us / count;
    };

    TIdIcmpClient engine(nullptr);
    engine.Host = "127.0.0.1";
    engine.ReceiveTimeout = 1000;
    int replies = 0;
    engine.OnReply = [&](TComponent*, const TReplyStatus& status) {
        if (status.ReceivedBytes != 0)
            ++replies;
    };
    auto engineRun = [&]() -> double {
        replies = 0;
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            engine.PingOnce();
        const double us = Microseconds(Clock::now() - start);
        if (replies != count) {
            std::fprintf(stderr, "bench-window-run: engine replied %d of %d\n", replies, count);
            std::exit(1);
        }
        return us / count;
    };

    // One of each first, so that caches and the socket paths are warm.
    windowRun();
    engineRun();
    std::vector<double> windowUs, engineUs, ratios;
    for (int r = 0; r < rounds; ++r) {
        double w = 0, e = 0;
        if (r % 2 == 0) {
            w = windowRun();
            e = engineRun();
        } else {
            e = engineRun();
            w = windowRun();
        }
        windowUs.push_back(w);
        engineUs.push_back(e);
        ratios.push_back(w / e);
        std::fprintf(stderr, "round %d: window %.1f us/exchange, engine %.1f us/exchange, %.2f\n",
                     r + 1, w, e, w / e);
    }
    const double ratio = Median(ratios);
    // The window's own share of each exchange, beside the ratio: on a
    // machine where exchanges are cheap the ratio shows it most.
    std::vector<double> overheadUs;
    for (std::size_t i = 0; i < windowUs.size(); ++i)
        overheadUs.push_back(windowUs[i] - engineUs[i]);
    std::printf("ROW|3 window run / engine, %d x 127.0.0.1|%.1f us/exchange (window's own %.1f "
                "us)|%.1f us/exchange|%.2f|<= 1.25|%s\n",
                count, Median(windowUs), Median(overheadUs), Median(engineUs), ratio,
                ratio <= 1.25 ? "pass" : "fail");
    std::fflush(stdout);

    // Continuous runs. Each press is posted either from the reply handler of
    // an exchange (as if the click arrived while that exchange was under
    // way) or from a timer that fires while the run handles its events.
    QTest::mouseClick(form.cbContin, Qt::LeftButton);
    if (!form.cbContin->isChecked()) {
        std::fprintf(stderr, "bench-window-run: continuous mode did not switch on\n");
        return 1;
    }
    int worst = 0;
    bool stuck = false;
    for (int p = 0; p < 2 * presses; ++p) {
        const bool fromReply = p % 2 == 0;
        const int pressAt = 20 + 13 * p; // exchanges into the run
        int sentAtPress = -1;
        QTimer::singleShot(0, &form, [&] {
            // The run has begun and installed its own reply handler: chain it.
            auto original = form.ICMP->OnReply;
            form.ICMP->OnReply = [&, original](TComponent* sender, const TReplyStatus& status) {
                original(sender, status);
                const int sent = form.SentCount();
                if (sentAtPress < 0 && fromReply && sent >= pressAt) {
                    sentAtPress = sent;
                    PostClick(form.btStop);
                } else if (sentAtPress >= 0 && sent > sentAtPress + 1000) {
                    stuck = true; // the press never took effect: end the run by hand
                    form.btStopClick(form.btStop);
                }
            };
            if (!fromReply) {
                QTimer::singleShot(1 + p, &form, [&] {
                    sentAtPress = form.SentCount();
                    PostClick(form.btStop);
                });
            }
        });
        QTest::mouseClick(form.btnPing, Qt::LeftButton);
        const int after = form.SentCount() - sentAtPress;
        std::fprintf(stderr, "stop %d (%s): pressed after exchange %d, %d more exchange(s)\n",
                     p + 1, fromReply ? "from the reply handler" : "from a timer", sentAtPress,
                     after);
        if (sentAtPress < 0 || stuck) {
            std::fprintf(stderr, "bench-window-run: the stop press was not taken\n");
            worst = 1000;
            break;
        }
        worst = std::max(worst, after);
    }
    std::printf("ROW|3 Stop in a continuous run: exchanges after the press|%d (worst of %d)|"
                "press posted during an exchange|%d|<= 1|%s\n",
                worst, 2 * presses, worst, worst <= 1 ? "pass" : "fail");
    form.cbContin->setChecked(false);
    return 0;
}
