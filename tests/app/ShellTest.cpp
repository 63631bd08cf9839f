// The program's start-up and shutdown around the window.

#include "QtShell.h"
#include "AppTestSupport.h"

#include <QtTest>

using namespace vandrel;
using namespace vandrel::testing;

// Runs RunVandrelPing as a whole against a scripted socket interface and checks what it returns
// and what it leaves behind. The call comes back only when the program has ended, so a case that
// has to act on the window queues a zero timer first and works from inside the event loop. The
// cases share the one TApplication that main creates.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void failedStartUpIsShownAndEndsWithZero_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("message");
        QTest::newRow("cannot load")
            << int(TIdStackStart::CannotLoad) << "wsock32.dll could not be loaded.";
        QTest::newRow("cannot start")
            << int(TIdStackStart::InitFailed) << "Winsock Initialization Error.";
    }

    void failedStartUpIsShownAndEndsWithZero() {
        QFETCH(int, start);
        QFETCH(QString, message);
        ScriptedSocketApi api;
        api.StartResult = static_cast<TIdStackStart>(start);
        ModalWatcher boxes;
        QCOMPARE(RunVandrelPing(*TApplication::Instance(), &api), 0);
        QCOMPARE(boxes.Seen.size(), size_t(1));
        QCOMPARE(boxes.Seen[0].Text, message);
        QCOMPARE(boxes.Seen[0].Icon, QMessageBox::Critical);
        // A failed start-up must not leave its component counted as a user of the stack, or the
        // cases after it would begin with a wrong count.
        QCOMPARE(TIdComponent::StackUsers(), 0);
    }

    void quitDuringARunEndsTheProgramAfterTheRun() {
        ScriptedSocketApi api;
        for (int i = 0; i < 10; ++i)
            api.Datagrams.push_back(Reply(api.Tick, 1));
        int waits = 0;
        int outcomesBeforeQuit = -1;
        // Terminate comes in the third wait of ten, so a run that broke off at the quit would send
        // fewer than the ten requests checked below.
        api.OnSelect = [&] {
            if (++waits == 3)
                TApplication::Instance()->Terminate();
        };
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TTfrmPing*>(TApplication::Instance()->MainForm());
            QVERIFY(form);
            QTest::mouseClick(form->btnPing, Qt::LeftButton);
            // The click returns when the run is over, so this count is final; -1 afterwards would
            // mean the timer never got here.
            outcomesBeforeQuit = form->SentCount();
        });
        QCOMPARE(RunVandrelPing(*TApplication::Instance(), &api), 0);
        // The quit was taken during the run, and the program ended after it.
        QCOMPARE(outcomesBeforeQuit, 10);
        QCOMPARE(api.CountCalls("sendto"), 10);
        QVERIFY(TApplication::Instance()->Terminated());
    }

    void exitButtonEndsTheProgramWithZero() {
        ScriptedSocketApi api;
        bool sawWindow = false;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TTfrmPing*>(TApplication::Instance()->MainForm());
            sawWindow = form && form->isVisible();
            // The key goes to the address box, so Alt+E has to work as a shortcut while another
            // control receives the typing.
            if (form)
                QTest::keyClick(form->cbAddress, Qt::Key_E, Qt::AltModifier);
        });
        QCOMPARE(RunVandrelPing(*TApplication::Instance(), &api), 0);
        QVERIFY(sawWindow);
        QVERIFY(TApplication::Instance()->Terminated());
        // The window and its echo component are gone, and the stack with them.
        QCOMPARE(TIdComponent::StackUsers(), 0);
        QCOMPARE(api.Cleanups, 1);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ShellTest.moc"
