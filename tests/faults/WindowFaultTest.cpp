// The window over the real BSD seam with faults planted in it, in a private
// network namespace: a press of Ping runs real exchanges with 127.0.0.1,
// the planted failure ends the run with its box (or is counted as an
// outcome), and the next run goes ahead as normal. Odd host texts come in
// through the clipboard, as a user would paste them.

#include "AppTestSupport.h"
#include "FaultySocketApi.h"
#include "IcmpDatagramAsRaw.h"
#include "PrivateNetwork.h"

#include <QClipboard>
#include <QLineEdit>
#include <QtTest>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

std::string whyNoPrivateNetwork = "not entered";

// Calls of one exchange to 127.0.0.1: the time-to-live once, on the access
// that opens the socket; a wait and a read for the reply (the socket's
// filter keeps our own request on loopback out of its queue).
constexpr int kTtlPerExchange = 1;
constexpr int kReadsPerExchange = 1;

struct Row {
    const char* Name;
    std::vector<Fault> Faults;
    const char* Host;
    const char* Box;    // the error box's exact text; null: no box
    int Sent;           // SentCount after the run
    const char* Labels; // address, sent, lost, replied, loss
    bool LeftOpen;
};

// The run before each row leaves "127.0.0.1 10 0 10 0%" on the screen; a
// failure before the first outcome leaves that in place.
// clang-format off
const Row kRows[] = {
    {"lookup fails at the third exchange", {{FaultAt::Lookup, 11001, -1, 2}}, "127.1",
     "Socket Error # 11001\r\n", 2, "127.0.0.1 2 0 2 0%", false},
    {"lookup: try again", {{FaultAt::Lookup, 11002, -1, 2}}, "127.1",
     "Socket Error # 11002\r\n", 2, "127.0.0.1 2 0 2 0%", false},
    {"raw socket refused", {{FaultAt::RawSocket, 10024, -1, 2}}, "127.0.0.1",
     "Cannot allocate socket.", 2, "127.0.0.1 2 0 2 0%", false},
    {"raw and datagram sockets refused",
     {{FaultAt::RawSocket, 10013, -1, 2}, {FaultAt::DatagramSocket, 10013}}, "127.0.0.1",
     "Cannot allocate socket.", 2, "127.0.0.1 2 0 2 0%", false},
    {"raw refused for rights: the datagram socket carries on",
     {{FaultAt::RawSocket, 10013, -1, 2}}, "127.0.0.1",
     nullptr, 10, "127.0.0.1 10 0 10 0%", false},
    {"TTL option fails", {{FaultAt::TtlOption, 10022, -1, 2 * kTtlPerExchange}}, "127.0.0.1",
     "Socket Error # 10022\r\nInvalid argument.", 2, "127.0.0.1 2 0 2 0%", true},
    // The socket stays open without it; the next run's first exchange sets it.
    {"TTL option fails at the first exchange", {{FaultAt::TtlOption, 10042}}, "127.0.0.1",
     "Socket Error # 10042\r\nBad protocol option.", 0, "127.0.0.1 10 0 10 0%", true},
    {"send too long", {{FaultAt::Send, 10040, -1, 2}}, "127.0.0.1",
     "Package Size Too Big.", 2, "127.0.0.1 2 0 2 0%", true},
    {"send fails at the first exchange", {{FaultAt::Send, 10065}}, "127.0.0.1",
     "Socket Error # 10065\r\nNo route to host.", 0, "127.0.0.1 10 0 10 0%", true},
    {"send fails, text without full stop", {{FaultAt::Send, 10066, -1, 2}}, "127.0.0.1",
     "Socket Error # 10066\r\nDirectory not empty.", 2, "127.0.0.1 2 0 2 0%", true},
    {"send fails, text ending in a blank", {{FaultAt::Send, 10035, -1, 2}}, "127.0.0.1",
     "Socket Error # 10035\r\nOperation would block. ", 2, "127.0.0.1 2 0 2 0%", true},
    {"send fails with a number without text", {{FaultAt::Send, 10067, -1, 2}}, "127.0.0.1",
     "Socket Error # 10067\r\n", 2, "127.0.0.1 2 0 2 0%", true},
    {"send reports fewer bytes", {{FaultAt::Send, 0, 51, 2}}, "127.0.0.1",
     "Not all bytes sent.", 2, "127.0.0.1 2 0 2 0%", true},
    {"time-out", {{FaultAt::Wait, 0, 0, 2}}, "127.0.0.1",
     nullptr, 10, "127.0.0.1 10 1 9 10%", false},
    {"wait fails", {{FaultAt::Wait, 10004, -1, 2}}, "127.0.0.1",
     nullptr, 10, "127.0.0.1 10 1 9 10%", false},
    // Each exchange reads once, its reply. The third exchange's read fails,
    {"read fails", {{FaultAt::Read, 10054, -1, 2 * kReadsPerExchange}}, "127.0.0.1",
     "Socket Error # 10054\r\nConnection reset by peer.", 2, "127.0.0.1 2 0 2 0%", true},
    // or its reply is cut before the stamp, or of a type that answers nothing.
    {"reply comes up short", {{FaultAt::ReadShort, 0, 30, 2 * kReadsPerExchange}},
     "127.0.0.1", "Not enough bytes received.", 2, "127.0.0.1 2 0 2 0%", true},
    {"reply brings another type", {{FaultAt::ReadRetyped, 0, 13, 2 * kReadsPerExchange}},
     "127.0.0.1", nullptr, 10, "127.0.0.1 10 1 9 10%", false},
};
// clang-format on

} // namespace

class WindowFaultTest : public QObject {
    Q_OBJECT

private:
    TApplication& app() { return *TApplication::Instance(); }
    std::unique_ptr<FaultySocketApi> api;
    std::unique_ptr<TIdIcmpDatagramAsRaw> raw; // above the faults, as in the program
    std::unique_ptr<TTfrmPing> form;

    static constexpr const char* kIdle = kIdleRunState;

    QString RunState() const { return testing::RunState(*form); }

    QString Labels() const {
        return QStringList{form->lbAddress->text(), form->lbPSent->text(), form->lbPLost->text(),
                           form->lbPReply->text(), form->lbPLoss->text()}
            .join(' ');
    }

    // A run of ten to 127.0.0.1 with nothing planted: no box, ten replies.
    void NormalRun(int expectedNewSockets) {
        form->cbAddress->setEditText("127.0.0.1");
        api->Arm({});
        const int sockets = api->Sockets;
        ModalWatcher boxes;
        QTest::mouseClick(form->btnPing, Qt::LeftButton);
        QCOMPARE(boxes.Seen.size(), size_t(0));
        QCOMPARE(form->SentCount(), 10);
        QCOMPARE(Labels(), QString("127.0.0.1 10 0 10 0%"));
        QVERIFY(form->lbXDelay->text().endsWith("ms"));
        QCOMPARE(api->Sockets - sockets, expectedNewSockets);
        QVERIFY(!form->ICMP->RawSocket().HandleAllocated());
        QCOMPARE(RunState(), QString(kIdle));
    }

    void Paste(const QString& text) {
        QLineEdit* edit = form->cbAddress->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        if (!text.isEmpty()) {
            QGuiApplication::clipboard()->setText(text);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        }
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("raw sockets and the private network namespace need root");
        QCOMPARE(QString::fromStdString(whyNoPrivateNetwork), QString());
    }

    void init() {
        api = std::make_unique<FaultySocketApi>(SystemSocketApi());
        raw = std::make_unique<TIdIcmpDatagramAsRaw>(*api);
        form = std::make_unique<TTfrmPing>(app(), raw.get());
        app().SetMainForm(form.get());
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        NormalRun(10);
    }

    void cleanup() {
        form.reset();
        api.reset();
    }

    void faultEndsOrCountsAndTheNextRunIsNormal_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i)
            QTest::newRow(kRows[i].Name) << i;
    }

    void faultEndsOrCountsAndTheNextRunIsNormal() {
        QFETCH(int, row);
        const Row& r = kRows[row];
        const int descriptors = OpenDescriptors();
        form->cbAddress->setEditText(r.Host);
        api->Arm(r.Faults);
        ModalWatcher boxes;
        QStringList stateInBox;
        boxes.OnOpen = [&](QMessageBox*) { stateInBox << RunState(); };
        QTest::mouseClick(form->btnPing, Qt::LeftButton);

        QCOMPARE(api->Fired, static_cast<int>(r.Faults.size()));
        if (r.Box) {
            QCOMPARE(boxes.Seen.size(), size_t(1));
            QCOMPARE(boxes.Seen[0].Text, QString(r.Box));
            QCOMPARE(boxes.Seen[0].Icon, QMessageBox::Critical);
            QCOMPARE(stateInBox, QStringList{kIdle});
        } else {
            QCOMPARE(boxes.Seen.size(), size_t(0));
        }
        QCOMPARE(RunState(), QString(kIdle));
        QCOMPARE(form->SentCount(), r.Sent);
        QCOMPARE(Labels(), QString(r.Labels));
        const bool open = form->ICMP->RawSocket().HandleAllocated();
        QCOMPARE(open, r.LeftOpen);
        QCOMPARE(OpenDescriptors(), descriptors + (open ? 1 : 0));

        // The socket left open serves the next run's first exchange.
        NormalRun(r.LeftOpen ? 9 : 10);
        QCOMPARE(OpenDescriptors(), descriptors);
    }

    void oddHostTextsShowTheErrorAndChangeNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("100,000 characters") << QString(100000, 'a');
        QTest::newRow("newline after a quad") << QString("127.0.0.1\n");
        QTest::newRow("carriage return after a quad") << QString("127.0.0.1\r");
        QTest::newRow("tab inside") << QString("10.0.0.1\tx");
        QTest::newRow("NUL inside") << QString("localhost") + QChar(0) + QString("evil");
        QTest::newRow("NUL after a quad") << QString("127.0.0.1") + QChar(0);
        QTest::newRow("empty") << QString();
    }

    void oddHostTextsShowTheErrorAndChangeNothing() {
        QFETCH(QString, text);
        const int descriptors = OpenDescriptors();
        const int sockets = api->Sockets;
        const int sends = api->Sends;
        Paste(text);
        const QString inBox = form->cbAddress->currentText();
        QCOMPARE(inBox, text); // nothing cut off, however long

        ModalWatcher boxes;
        QTest::mouseClick(form->btnPing, Qt::LeftButton);
        QCOMPARE(boxes.Seen.size(), size_t(1));
        QCOMPARE(boxes.Seen[0].Text, QString("Socket Error # 11001\r\n"));
        QCOMPARE(RunState(), QString(kIdle));
        QCOMPARE(form->SentCount(), 0);
        QCOMPARE(Labels(), QString("127.0.0.1 10 0 10 0%"));
        // The whole text went to the lookup, and nothing further.
        QVERIFY(!api->Lookups.empty());
        QCOMPARE(api->Lookups.back(), inBox.toStdString());
        QCOMPARE(form->ICMP->Host, inBox.toStdString());
        QCOMPARE(api->Sockets, sockets);
        QCOMPARE(api->Sends, sends);
        QCOMPARE(OpenDescriptors(), descriptors);

        NormalRun(10);
    }
};

int main(int argc, char** argv) {
    // Before any thread starts: the namespace holds for this thread and
    // the ones it makes afterwards.
    if (::geteuid() == 0)
        whyNoPrivateNetwork = EnterPrivateNetwork();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    WindowFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowFaultTest.moc"
