// The Qt window over the real sockets, pinging the silent host 10.213.2.3
// of the namespaces that window-in-time.sh builds (it runs this program in
// the client namespace): a counted run of 10 with a time-out of 500 ms, so
// that every exchange lasts far longer than a frame. What "Packets Sent"
// and "Packets Lost" show is read where it is shown, as the label paints:
// each count in turn, painted before the next request leaves.

#include "AppTestSupport.h"

#include <QtTest>

#include <memory>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

// The platform's own sockets, counting the requests that leave.
class CountingSocketApi : public ISocketApi {
public:
    int Sent = 0;

    TIdStackStart Startup() override { return real_.Startup(); }
    std::string LibraryName() const override { return real_.LibraryName(); }
    void Cleanup() override { real_.Cleanup(); }
    TIdSocket Socket(int family, int type, int protocol) override {
        return real_.Socket(family, type, protocol);
    }
    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override {
        return real_.SetSockOpt(s, level, option, value, length);
    }
    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override {
        const int sent = real_.SendTo(s, buffer, length, flags, to);
        if (sent > 0)
            ++Sent;
        return sent;
    }
    int Select(TIdSocket s, const TIdTimeVal* timeout) override { return real_.Select(s, timeout); }
    int Recv(TIdSocket s, void* buffer, int length, int flags) override {
        return real_.Recv(s, buffer, length, flags);
    }
    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override {
        return real_.RecvMessage(s, buffer, length, info);
    }
    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override {
        return real_.RecvQueuedError(s, buffer, length, error);
    }
    int Shutdown(TIdSocket s, int how) override { return real_.Shutdown(s, how); }
    int CloseSocket(TIdSocket s) override { return real_.CloseSocket(s); }
    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        return real_.LookupHost(name, address);
    }
    int LastError() override { return real_.LastError(); }
    std::uint32_t TickCount() override { return real_.TickCount(); }
    std::uint32_t ProcessId() override { return real_.ProcessId(); }

private:
    ISocketApi& real_ = DefaultSocketApi();
};

// Each paint of "Packets Sent": the requests sent by then, and the two
// counts as painted; a line only where it differs from the one before.
class PaintLog : public QObject {
public:
    PaintLog(const CountingSocketApi& api, QLabel* sent, QLabel* lost)
        : api_(api), sent_(sent), lost_(lost) {
        sent_->installEventFilter(this);
    }

    QStringList Lines;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QString line =
                QString("%1 sent %2 lost %3").arg(api_.Sent).arg(sent_->text(), lost_->text());
            if (Lines.isEmpty() || Lines.back() != line)
                Lines.push_back(line);
        }
        return false;
    }

private:
    const CountingSocketApi& api_;
    QLabel* sent_;
    QLabel* lost_;
};

} // namespace

class WindowInTimeTest : public QObject {
    Q_OBJECT

private slots:
    void eachCountIsPaintedAsItsExchangeReturns() {
        CountingSocketApi api;
        TTfrmPing form(*TApplication::Instance(), &api);
        TApplication::Instance()->SetMainForm(&form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.cbAddress->setEditText("10.213.2.3");
        form.cbTOut->setCurrentIndex(form.cbTOut->findText("500"));
        QCOMPARE(form.cbTOut->currentText(), QString("500"));
        QCOMPARE(form.cbNPings->currentText(), QString("10"));
        PaintLog painted(api, form.lbPSent, form.lbPLost);
        form.lbPSent->repaint();

        QTest::mouseClick(form.btnPing, Qt::LeftButton); // returns when the run has ended
        QCOMPARE(form.SentCount(), 10);
        QCOMPARE(form.LostCount(), 10);
        QStringList expected;
        for (int k = 0; k <= 10; ++k)
            expected << QString("%1 sent %1 lost %1").arg(k);
        QCOMPARE(painted.Lines.join("; "), expected.join("; "));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    WindowInTimeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowInTimeTest.moc"
