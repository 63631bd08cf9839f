// The window, over the real sockets, against the hand-built answers of
// crafted-responder in the peer namespace. crafted-answers.sh runs it inside
// the client namespace and tells it, through the environment, which case
// the responder plays (VP_CRAFTED_CASE), where it answers (VP_CRAFTED_PEER)
// and where it logs what it sent (VP_CRAFTED_LOG).

#include "AppTestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <climits>
#include <cmath>
#include <map>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

enum class Shape {
    Replies,     // every exchange ends with an echo reply record
    TimeOuts,    // nothing that answers the request reaches the client
    Unreachable, // every exchange ends with the error that quotes its request
    Refused,     // the first answer ends the run with an error box
};

struct CraftedCase {
    const char* Name;
    Shape Kind;
    int Count;
    const char* TimeOut;   // the item of cbTOut
    bool LogDelays;        // each delay must fit the datagram that the log names first
    std::int32_t LowDelay; // every delay shown lies within these bounds
    std::int32_t HighDelay;
    const char* From; // the address shown; empty: the peer's
    const char* Box;  // the error box of a refused answer
};

// The delays that the status line shows, by case: a forged timestamp a
// million milliseconds ahead or behind shows as about minus or plus a
// million. Answers that carry another identifier, of another type, or that
// answer an earlier request are nobody's; an answer cut before its stamp is
// ours and undecodable.
const CraftedCase kCases[] = {
    {"echo", Shape::Replies, 3, "1000", true, 0, 1000, "", ""},
    {"options", Shape::Replies, 3, "1000", true, 0, 1000, "", ""},
    {"truncated", Shape::Refused, 3, "1000", false, 0, 0, "", "Not enough bytes received."},
    {"options-truncated", Shape::Refused, 3, "1000", false, 0, 0, "", "Not enough bytes received."},
    {"short", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"short-options", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"future", Shape::Replies, 3, "1000", true, -1000000, -999000, "", ""},
    {"past", Shape::Replies, 3, "1000", true, 1000000, 1001000, "", ""},
    {"foreign-id", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"foreign-source", Shape::Replies, 3, "1000", true, 0, 1000, "10.213.2.77", ""},
    {"bad-checksum", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"big", Shape::Replies, 3, "1000", true, 0, 1000, "", ""},
    {"late", Shape::TimeOuts, 3, "500", false, 0, 0, "", ""},
    {"duplicate", Shape::Replies, 10, "1000", true, 0, 1000, "", ""},
    {"type8", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"type13", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"type14", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"type200", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"error3", Shape::Unreachable, 3, "1000", false, 0, 0, "", ""},
    {"error12", Shape::Refused, 3, "1000", false, 0, 0, "", "Non-echo type response received."},
    {"error4", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
    {"error5", Shape::TimeOuts, 2, "500", false, 0, 0, "", ""},
};

struct LoggedAnswer {
    int Sequence = 0; // of the datagram sent first
    std::uint32_t Stamp = 0;
    std::uint32_t Tick = 0;
};

// The responder's lines, by the sequence number of the request answered.
std::map<int, LoggedAnswer> ReadLog(const QString& path) {
    std::map<int, LoggedAnswer> answers;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return answers;
    const QRegularExpression line(
        "^request=(\\d+) seq=(\\d+) stamp=(\\d+) tick=(\\d+) copies=\\d+$");
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const auto match = line.match(QString::fromLatin1(raw));
        if (match.hasMatch())
            answers[match.captured(1).toInt()] = {
                match.captured(2).toInt(), match.captured(3).toUInt(), match.captured(4).toUInt()};
    }
    return answers;
}

QString DelayText(std::int32_t ms) {
    return (ms == 0 ? QString("<1") : QString::number(ms)) + "ms";
}

} // namespace

class CraftedWindowTest : public QObject {
    Q_OBJECT

private:
    TApplication& app() { return *TApplication::Instance(); }
    std::unique_ptr<TTfrmPing> form;
    const CraftedCase* crafted = nullptr;
    QString peer;
    QString logPath;

    // What the status line said after each outcome of a run: the loop lets
    // the window handle its events between two exchanges, and a zero timer
    // fires in each such pass.
    struct Sample {
        std::int32_t Sent;
        QString Status;
    };
    std::vector<Sample> samples;

    void ClickPing() {
        QTimer sampler;
        sampler.setInterval(0);
        connect(&sampler, &QTimer::timeout, this, [this] {
            const std::int32_t sent = form->SentCount();
            if (sent != 0 && (samples.empty() || samples.back().Sent != sent))
                samples.push_back({sent, QString::fromStdString(form->sbStat->SimpleText())});
        });
        sampler.start();
        QTest::mouseClick(form->btnPing, Qt::LeftButton);
    }

    QString Labels() const {
        return QString("sent %1 replied %2 lost %3 loss %4 max %5 avg %6 min %7 address %8")
            .arg(form->lbPSent->text(), form->lbPReply->text(), form->lbPLost->text(),
                 form->lbPLoss->text(), form->lbXDelay->text(), form->lbADelay->text(),
                 form->lbNDelay->text(), form->lbAddress->text());
    }

    bool Idle() const {
        return form->btnPing->isEnabled() && !form->btStop->isEnabled() &&
               form->cbAddress->isEnabled() && form->btExit->isEnabled() &&
               form->sbStat->SimpleText() == " Ready....";
    }

private slots:
    void initTestCase() {
        const QByteArray name = qgetenv("VP_CRAFTED_CASE");
        for (const CraftedCase& c : kCases) {
            if (name == c.Name)
                crafted = &c;
        }
        if (!crafted)
            QFAIL(qPrintable("no such case: [" + QString(name) + "]"));
        peer = QString::fromLocal8Bit(qgetenv("VP_CRAFTED_PEER"));
        logPath = QString::fromLocal8Bit(qgetenv("VP_CRAFTED_LOG"));
        QVERIFY(!peer.isEmpty());
        QVERIFY(QFile::exists(logPath));
    }

    void init() {
        samples.clear();
        form = std::make_unique<TTfrmPing>(app()); // the platform's own sockets
        app().SetMainForm(form.get());
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->cbAddress->setEditText(peer);
        form->cbNPings->addItem(QString::number(crafted->Count));
        form->cbNPings->setCurrentIndex(form->cbNPings->count() - 1);
        form->cbTOut->setCurrentIndex(form->cbTOut->findText(crafted->TimeOut));
        QCOMPARE(form->cbTOut->currentText(), QString(crafted->TimeOut));
    }

    void cleanup() { form.reset(); }

    void aRunAgainstTheResponder() {
        ModalWatcher boxes;
        ClickPing();
        QVERIFY(Idle());
        const auto logged = ReadLog(logPath);

        if (crafted->Kind == Shape::Refused) {
            // The first answer ends the run before it is counted: the labels
            // keep the captions they had, and nothing more was sent.
            QCOMPARE(boxes.Seen.size(), size_t(1));
            QCOMPARE(boxes.Seen[0].Text, QString(crafted->Box));
            QCOMPARE(boxes.Seen[0].Title, QString::fromStdString(app().Title()));
            QCOMPARE(boxes.Seen[0].Icon, QMessageBox::Critical);
            QCOMPARE(form->SentCount(), 0);
            QCOMPARE(Labels(), QString("sent 0 replied 0 lost 0 loss 0 max 0 avg 0 min 0 "
                                       "address 0"));
            QCOMPARE(logged.size(), size_t(1));
            // The window stays usable: a second run meets the same answer.
            ClickPing();
            QVERIFY(Idle());
            QCOMPARE(boxes.Seen.size(), size_t(2));
            QCOMPARE(boxes.Seen[1].Text, QString(crafted->Box));
            QCOMPARE(ReadLog(logPath).size(), size_t(2));
            QVERIFY(samples.empty());
            return;
        }

        QCOMPARE(boxes.Seen.size(), size_t(0));
        const int count = crafted->Count;
        QCOMPARE(form->SentCount(), count);
        QCOMPARE(static_cast<int>(logged.size()), count); // every request was answered
        QCOMPARE(static_cast<int>(samples.size()), count);

        if (crafted->Kind == Shape::TimeOuts || crafted->Kind == Shape::Unreachable) {
            const bool timeOuts = crafted->Kind == Shape::TimeOuts;
            for (const Sample& s : samples)
                QCOMPARE(s.Status, QString(timeOuts ? "Ping Time Out" : "Destination Unreachable"));
            QCOMPARE(Labels(), QString("sent %1 replied 0 lost %1 loss 100% max <1ms avg <1ms "
                                       "min <1ms address %2")
                                   .arg(count)
                                   .arg(timeOuts ? QString("0.0.0.0") : peer));
            return;
        }

        // Each outcome's delay, read back from its status line and held to
        // the case's bounds and to the datagram the responder sent first.
        const QRegularExpression reply("^Ping Reply   TTL=  199\tDelay =  (-?\\d+)$");
        std::vector<std::int32_t> delays;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            QCOMPARE(samples[i].Sent, static_cast<std::int32_t>(i + 1));
            const auto match = reply.match(samples[i].Status);
            QVERIFY2(match.hasMatch(), qPrintable("status: [" + samples[i].Status + "]"));
            const std::int32_t delay = match.captured(1).toInt();
            QVERIFY2(delay >= crafted->LowDelay && delay <= crafted->HighDelay,
                     qPrintable(QString("delay %1 of outcome %2").arg(delay).arg(i)));
            if (crafted->LogDelays) {
                const int request = static_cast<int>(i);
                const LoggedAnswer& sent = logged.at(request);
                QCOMPARE(sent.Sequence, request);
                // Read at the tick it left or later; our own stamp come back
                // is timed by a finer clock, which may read one less than
                // the ticks where one began in between.
                const std::uint32_t late =
                    static_cast<std::uint32_t>(delay) + 1u - (sent.Tick - sent.Stamp);
                QVERIFY2(late <= 1001u, qPrintable(QString("delay %1 of outcome %2, sent at "
                                                           "%3 with stamp %4")
                                                       .arg(delay)
                                                       .arg(i)
                                                       .arg(sent.Tick)
                                                       .arg(sent.Stamp)));
            }
            delays.push_back(delay);
        }

        // The labels as the window's rules make them of those delays: a
        // negative delay counts as lost, and the minimum keeps 32767 (shown
        // as <1ms) while no delay lies below it.
        int replied = 0;
        std::int32_t maxDelay = 0;
        std::int32_t minDelay = 32767;
        long double sum = 0;
        for (std::int32_t d : delays) {
            if (d < 0)
                continue;
            ++replied;
            maxDelay = std::max(maxDelay, d);
            minDelay = std::min(minDelay, d);
            sum += d;
        }
        const int lost = count - replied;
        const auto average = replied ? static_cast<std::int32_t>(sum / replied) : 0;
        const QString loss = replied == count ? "0%" : replied == 0 ? "100%" : QString();
        QVERIFY2(!loss.isEmpty(), "a case either counts every outcome or none");
        QCOMPARE(Labels(), QString("sent %1 replied %2 lost %3 loss %4 max %5 avg %6 min %7 "
                                   "address %8")
                               .arg(count)
                               .arg(replied)
                               .arg(lost)
                               .arg(loss, DelayText(maxDelay), DelayText(average),
                                    DelayText(minDelay == 32767 ? 0 : minDelay),
                                    *crafted->From ? QString(crafted->From) : peer));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    CraftedWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CraftedWindowTest.moc"
