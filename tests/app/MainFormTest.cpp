// The window's behaviour on the offscreen platform, with the network
// scripted through the socket seam: every answer, time-out and failure is
// decided by the test, and nothing sleeps.

#include "About.h"
#include "AppTestSupport.h"
#include "SysUtils.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

// A user's click as the window system would queue it: handled at the next
// pass over pending events, not at once.
void PostClick(QWidget* widget) {
    // Mouse events carry a position local to the widget and a global one; both are taken from the
    // same centre point, so the press and the release agree.
    const QPointF at = QPointF(widget->rect().center());
    const QPointF global = QPointF(widget->mapToGlobal(widget->rect().center()));
    // The event queue takes ownership of a posted event and deletes it after delivery. It must
    // therefore come from new, and nothing here frees it.
    QCoreApplication::postEvent(widget,
                                new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // The release names the left button as the one that changed, but reports no button as still
    // held, which is the state after a finger is lifted.
    QCoreApplication::postEvent(widget,
                                new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Queued like PostClick, so a test can press a key from inside a scripted wait and have the run
// handle it later, in its own pass over events. No text is given to the events, so they act as
// keys and type nothing.
void PostKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, modifiers));
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
}

// Reads the list entries alone; the text in an editable box's edit field is not among them unless
// it was also added as an item.
QStringList Items(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

} // namespace

// Each test function, and each row of a data-driven one, runs between init() and cleanup(), so it
// gets a fresh window and a fresh socket script. The application object is the one made in main()
// and is shared by them all, so a test must put back what it changes globally.
class MainFormTest : public QObject {
    Q_OBJECT

private:
    TApplication& app() { return *TApplication::Instance(); }
    // Declared before the form, because members are destroyed in reverse order and the form is
    // handed a raw pointer to this object.
    std::unique_ptr<ScriptedSocketApi> api;
    std::unique_ptr<TTfrmPing> form;

    // Replies are built from api->Tick as it stands at the time of queueing, so call this before
    // the run starts. With the default delay, a reply belongs 5 ms after that tick.
    void QueueReplies(int count, std::int32_t delay = 5) {
        for (int i = 0; i < count; ++i)
            api->Datagrams.push_back(Reply(api->Tick, delay));
    }

    // The member hides the free function of the same name, hence the qualified call; without it
    // the function would look for itself with the wrong arguments.
    QString RunState() const { return testing::RunState(*form); }

    static constexpr const char* kIdle = kIdleRunState;
    static constexpr const char* kRunning = kRunningRunState;

private slots:
    void init() {
        // The script must exist, with its clock set, before the form is built, since the
        // constructor receives the pointer.
        api = std::make_unique<ScriptedSocketApi>();
        api->Tick = 5000;
        form = std::make_unique<TTfrmPing>(app(), api.get());
        app().SetMainForm(form.get());
        form->show();
        // Many tests compare QApplication::focusWidget(), which is null until the window is
        // active, so no test body may start before that.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    void cleanup() {
        // The form goes first, while the socket script it was given still exists.
        form.reset();
        api.reset();
    }

    void startUpState() {
        QCOMPARE(form->windowTitle(), QString("Vandrel Ping v1.0"));
        QCOMPARE(form->pos(), QPoint(300, 250));
        QCOMPARE(form->size(), QSize(428, 201));
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        const auto flags = form->windowFlags();
        QVERIFY(!(flags & Qt::WindowSystemMenuHint));
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

        QCOMPARE(form->cbAddress->currentText(), QString("127.0.0.1"));
        QCOMPARE(form->cbAddress->count(), 9);
        // The starting address is text in the edit field, not one of the nine list entries.
        QVERIFY(!Items(form->cbAddress).contains("127.0.0.1"));
        QCOMPARE(form->cbAddress->maxVisibleItems(), 9);
        // The counts stand in text order, not by size: "1000" comes before "150". Tests that
        // choose by index depend on it, as index 0 is "10" and index 1 is "100".
        QCOMPARE(Items(form->cbNPings),
                 QStringList({"10", "100", "1000", "150", "20", "200", "300", "50", "500", "800"}));
        QCOMPARE(form->cbNPings->currentText(), QString("10"));
        QVERIFY(!form->cbNPings->isEditable());
        QCOMPARE(Items(form->cbTOut),
                 QStringList({"500", "1000", "1500", "2000", "2500", "3000", "5000"}));
        QCOMPARE(form->cbTOut->currentText(), QString("1000"));
        QVERIFY(!form->cbTOut->isEditable());
        QVERIFY(!form->cbContin->isChecked());
        for (QLabel* value : {form->lbAddress, form->lbPSent, form->lbPLost, form->lbPReply,
                              form->lbPLoss, form->lbXDelay, form->lbADelay, form->lbNDelay})
            QCOMPARE(value->text(), QString("0"));
        QCOMPARE(RunState(), QString(kIdle));
        // A window remembers its focus widget even when the application has no focus at all. In
        // that case null is compared instead, so the check fails rather than passing on the
        // remembered widget.
        QCOMPARE(QApplication::focusWidget() ? form->focusWidget() : nullptr,
                 static_cast<QWidget*>(form->cbAddress));
        // An idle form already counts as stopped; the flag does not wait for a first run.
        QVERIFY(form->StopRequested());
        // Before a first reply the stored minimum is 32767 while its label shows "0", so the two
        // are checked separately.
        QCOMPARE(form->MinDelay(), 32767);
        QCOMPARE(form->ICMP->ReceiveTimeout, 1000);
    }

    // One row per control: its object name, its place and the text it shows. designGeometry()
    // looks the control up by that name, so a renamed object fails here too.
    void designGeometry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("cbAddress") << "cbAddress" << QRect(64, 16, 185, 21) << "127.0.0.1";
        QTest::newRow("btnPing") << "btnPing" << QRect(264, 3, 72, 25) << "&Ping";
        QTest::newRow("btStop") << "btStop" << QRect(264, 29, 72, 25) << "&Stop";
        QTest::newRow("btExit") << "btExit" << QRect(344, 3, 72, 25) << "&Exit";
        QTest::newRow("cbNPings") << "cbNPings" << QRect(218, 63, 57, 21) << "10";
        QTest::newRow("cbTOut") << "cbTOut" << QRect(360, 63, 57, 21) << "1000";
        // The check box's own text is its object name, but at 17 pixels wide it has no room to
        // show it; the visible caption is the separate label "Continuous".
        QTest::newRow("cbContin") << "cbContin" << QRect(8, 63, 17, 17) << "cbContin";
        // The bar fills the bottom of the window: 176 + 25 gives the height of 201, and its width
        // is the full 428.
        QTest::newRow("sbStat") << "sbStat" << QRect(0, 176, 428, 25) << " Ready....";
        QTest::newRow("Button1") << "Button1" << QRect(345, 29, 72, 25) << "&About";
        const struct {
            const char* name;
            int left, top;
            const char* caption;
        } labels[] = {
            {"Label9", 8, 20, "Address"},
            {"Label12", 32, 63, "Continuous"},
            {"Label11", 120, 63, "Number of Pings"},
            {"Label10", 296, 63, "Time Out"},
            {"Label8", 8, 88, "IP Address"},
            {"lbAddress", 120, 88, "0"},
            {"Label4", 224, 88, "Packet Loss Ratio"},
            {"lbPLoss", 360, 88, "0"},
            {"Label1", 8, 112, "Packets Sent"},
            {"lbPSent", 120, 112, "0"},
            {"Label5", 224, 112, "Max Delay"},
            {"lbXDelay", 360, 112, "0"},
            {"Label2", 8, 136, "Packets Lost"},
            {"lbPLost", 120, 136, "0"},
            {"Label7", 224, 136, "Average Delay"},
            {"lbADelay", 360, 136, "0"},
            {"Label3", 8, 160, "Packets Replied"},
            {"lbPReply", 120, 160, "0"},
            {"Label6", 224, 160, "Min Delay"},
            {"lbNDelay", 360, 160, "0"},
        };
        // A label's size follows its text: only its corner is fixed.
        for (const auto& l : labels)
            QTest::newRow(l.name) << l.name << QRect(l.left, l.top, -1, -1) << l.caption;
    }

    // Takes one of two paths. A negative width in the row marks a label, which is checked for
    // corner, font and natural size; other controls must match the whole rectangle.
    void designGeometry() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        auto* w = form->findChild<QWidget*>(name);
        QVERIFY(w);
        if (geometry.width() < 0) {
            auto* label = qobject_cast<QLabel*>(w);
            QVERIFY(label);
            QCOMPARE(label->pos(), geometry.topLeft());
            QVERIFY(label->font().bold());
            QCOMPARE(label->font().pixelSize(), 11);
            QCOMPARE(label->font().family(), form->font().family());
            // A label must be exactly as large as its text asks for, which is why the rows give it
            // no size.
            QCOMPARE(label->size(), label->sizeHint());
            QCOMPARE(label->text(), text);
            return;
        }
        QCOMPARE(w->geometry(), geometry);
        QString shown;
        // Push buttons and the check box share the first branch. A control of a kind not listed
        // leaves the string empty and so fails the comparison below, instead of slipping through.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            shown = c->currentText();
        else if (auto* s = qobject_cast<TStatusBar*>(w))
            shown = QString::fromStdString(s->SimpleText());
        QCOMPARE(shown, text);
        QVERIFY(!w->accessibleName().isEmpty());
    }

    void valueLabelsAreReadWithTheirCaptions() {
        QueueReplies(10, 7);
        // The handler returns when the run is over, so the labels can be read at once. A screen
        // reader gets caption and value in one phrase, and the value part has to follow the run.
        form->btnPingClick(form->btnPing);
        QCOMPARE(form->lbPSent->accessibleName(), QString("Packets Sent 10"));
        QCOMPARE(form->lbXDelay->accessibleName(), QString("Max Delay 7ms"));
        QCOMPARE(form->lbAddress->accessibleName(), QString("IP Address 127.0.0.1"));
    }

    void countedRunWithReplies() {
        // Ten replies match the preselected count of "10", so nothing is lost and the loss is 0%.
        // With equal delays, maximum, average and minimum must all come out as 12.
        QueueReplies(10, 12);
        QTest::mouseClick(form->btnPing, Qt::LeftButton);
        QCOMPARE(form->SentCount(), 10);
        QCOMPARE(api->CountCalls("sendto"), 10);
        QCOMPARE(form->ReplyCount(), 10);
        QCOMPARE(form->lbPSent->text(), QString("10"));
        QCOMPARE(form->lbPReply->text(), QString("10"));
        QCOMPARE(form->lbPLost->text(), QString("0"));
        QCOMPARE(form->lbPLoss->text(), QString("0%"));
        QCOMPARE(form->lbXDelay->text(), QString("12ms"));
        QCOMPARE(form->lbADelay->text(), QString("12ms"));
        QCOMPARE(form->lbNDelay->text(), QString("12ms"));
        QCOMPARE(form->lbAddress->text(), QString("127.0.0.1"));
        QCOMPARE(RunState(), QString(kIdle));
        QCOMPARE(form->ICMP->ReceiveTimeout, 1000);
        // One wait per request: a second wait for the same reply would raise this above ten.
        QCOMPARE(api->CountCalls("select("), 10);
        // Each wait is the chosen time-out: 1 s and no microseconds.
        for (const std::string& call : api->Calls)
            QVERIFY(!call.starts_with("select(") || call.ends_with(",1,0)"));
    }

    void screenShowsTheLastOutcomeAfterAFastRun() {
        // Scripted answers come at once, far faster than frames: the window
        // is not repainted after each, but what the screen holds once the
        // run is over must be the window as it now stands.
        form->cbNPings->setCurrentIndex(1); // "100"
        QueueReplies(100, 3);
        QTest::mouseClick(form->btnPing, Qt::LeftButton);
        QCOMPARE(form->lbPSent->text(), QString("100"));
        // Both pictures are brought to one pixel format, because images that differ in format
        // compare as unequal even when they look the same.
        auto image = [](const QPixmap& pixmap) {
            return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
        };
        // grab() renders the widget afresh, whatever is on the screen, and so gives the expected
        // picture. The screen itself is then read repeatedly until it matches or the time runs
        // out.
        const QImage window = image(form->grab());
        QTRY_COMPARE(image(form->screen()->grabWindow(form->winId())), window);
    }

    // The run is continuous, so it ends only through the Stop click posted below. The hook called
    // at each wait drives the whole test by counting the waits.
    void aboutBoxPausesTheRun() {
        QTest::mouseClick(form->cbContin, Qt::LeftButton);
        int waits = 0;
        int sentWhenOpened = -1;
        int sentWhenClosing = -1;
        ModalWatcher boxes;
        // Called while the box is open. The number of requests is taken before and after a pause
        // that handles events, so a run going on behind the box would show as a difference.
        boxes.OnOpen = [&](QMessageBox*) {
            sentWhenOpened = api->CountCalls("sendto");
            QTest::qWait(30); // the run must not go on behind the box
            sentWhenClosing = api->CountCalls("sendto");
        };
        api->OnSelect = [&] {
            ++waits;
            // The key is posted rather than sent, so that it is handled by the run's own event
            // processing and not inside the socket call.
            if (waits == 2)
                PostKey(form->focusWidget(), Qt::Key_A, Qt::AltModifier);
            if (waits == 6)
                PostClick(form->btStop);
        };
        QTest::mouseClick(form->btnPing, Qt::LeftButton);
        // Checked before the entries are read: a failed comparison leaves the function, so Seen[0]
        // is not touched when no box appeared.
        QCOMPARE(boxes.Seen.size(), size_t(1));
        QCOMPARE(boxes.Seen[0].Text, QString(AboutText));
        QCOMPARE(boxes.Seen[0].Title, QString("About Vandrel Ping"));
        QCOMPARE(boxes.Seen[0].Icon, QMessageBox::NoIcon);
        // Pressed during the second wait, the box waited for that exchange
        // to end; Stop during the sixth wait abandoned that one.
        QCOMPARE(sentWhenOpened, 2);
        QCOMPARE(sentWhenClosing, 2);
        // Waits one to five belong to completed exchanges. The sixth request was cut short by Stop
        // and is not counted, which gives 5 and not 6.
        QCOMPARE(form->SentCount(), 5);
    }

    void leavingABoxAddsItsNewTextOnce() {
        const int presets = form->cbAddress->count();
        // Tab is the way out of the box here, and the focus must land on Ping, which shows that
        // the box was really left before the list is examined.
        auto leaveAddressWith = [&](const QString& text) {
            form->cbAddress->setFocus();
            form->cbAddress->setEditText(text);
            QTest::keyClick(form->cbAddress, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->btnPing));
        };
        leaveAddressWith("Peer.Example");
        leaveAddressWith("peer.example");
        leaveAddressWith("WWW.GOOGLE.COM");
        leaveAddressWith("other.example");
        // Four texts, two additions: the second repeats the first in another case, and the third
        // matches a preset once case is ignored. With nine presets the count becomes 11, and the
        // first spelling is the one kept.
        QCOMPARE(form->cbAddress->count(), presets + 2);
        QCOMPARE(form->cbAddress->itemText(presets), QString("Peer.Example"));
        QCOMPARE(form->cbAddress->itemText(presets + 1), QString("other.example"));

        // Enter adds nothing: only leaving the box does.
        form->cbAddress->setFocus();
        form->cbAddress->setEditText("typed.example");
        // The script must know the name, so that the run can resolve it and send its ten requests.
        api->Hosts["typed.example"] = {10, 1, 1, 1};
        form->cbNPings->setCurrentIndex(0);
        QueueReplies(10);
        QTest::keyClick(form->cbAddress, Qt::Key_Return);
        QCOMPARE(form->SentCount(), 10);
        // ...except that the run disabled the box, which left it.
        QCOMPARE(form->cbAddress->count(), presets + 3);
        QCOMPARE(form->ICMP->Host, std::string("typed.example"));
    }

    void noExitWhenTheListOrABoxTakesTheFocus() {
        form->cbAddress->setFocus();
        // This text is not in the list, so treating the popup or the message box as leaving the
        // address box would add it and raise the count.
        form->cbAddress->setEditText("popup.example");
        const int before = form->cbAddress->count();
        form->cbAddress->showPopup();
        QTRY_VERIFY(form->cbAddress->view()->isVisible());
        form->cbAddress->hidePopup();
        QCOMPARE(form->cbAddress->count(), before);

        ModalWatcher boxes;
        // The handler is called directly because a real click could move the focus to the button
        // first, and that would be an ordinary way of leaving the box.
        form->Button1Click(form->Button1);
        QCOMPARE(boxes.Seen.size(), size_t(1));
        QCOMPARE(form->cbAddress->count(), before);
        QCOMPARE(form->cbAddress->currentText(), QString("popup.example"));
    }

    void enterStartsAndStopsARun() {
        QTest::mouseClick(form->cbContin, Qt::LeftButton);
        form->cbAddress->setFocus();
        QWidget* focusDuringRun = nullptr;
        int waits = 0;
        api->OnSelect = [&] {
            // The focus is noted in the middle of the run and Enter is posted to whatever holds
            // it, as a user's key would arrive there.
            if (++waits == 4) {
                focusDuringRun = form->focusWidget();
                PostKey(focusDuringRun, Qt::Key_Return);
            }
        };
        QTest::keyClick(form->cbAddress, Qt::Key_Return);
        // The address box is disabled during the run and cannot keep the focus, so the window
        // itself has it and receives Enter.
        QCOMPARE(focusDuringRun, static_cast<QWidget*>(form.get()));
        // Enter pressed Stop during the fourth wait, which was abandoned.
        QCOMPARE(form->SentCount(), 3);
        // Spelled out instead of compared with kIdle: Continuous is still checked, so the count
        // box stays disabled after the run (count0).
        QCOMPARE(RunState(),
                 QString("addr1 ping1 stop0 exit1 count0 tout1 contin1 about1 [ Ready....]"));
        // The address box has the focus back, for a typo to be mended.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->cbAddress));
    }

    void enterClicksTheFocusedButtonAndEscapeNothing() {
        ModalWatcher boxes;
        form->Button1->setFocus();
        // Enter goes to the focused button. Were it to reach Ping instead, requests would be sent,
        // which the last check rules out.
        QTest::keyClick(form->Button1, Qt::Key_Return);
        QCOMPARE(boxes.Seen.size(), size_t(1));
        QTest::keyClick(form->Button1, Qt::Key_Escape);
        QTest::keyClick(form->cbAddress, Qt::Key_Escape);
        QCOMPARE(boxes.Seen.size(), size_t(1));
        QCOMPARE(api->CountCalls("sendto"), 0);
    }

    void accessKeys() {
        ModalWatcher boxes;
        QSignalSpy terminating(&app(), &TApplication::Terminating);
        // Alt+letter from the address box; the letter alone only types there.
        QTest::keyClick(form->cbAddress, Qt::Key_A, Qt::AltModifier);
        QCOMPARE(boxes.Seen.size(), size_t(1));
        // The box that just closed had taken the focus, so it is set again before typing.
        form->cbAddress->setFocus();
        // With the old text selected, the typed letters replace it. Both are access keys, P for
        // Ping and A for About, and must still be plain text here.
        form->cbAddress->lineEdit()->selectAll();
        QTest::keyClicks(form->cbAddress, "pa");
        QCOMPARE(form->cbAddress->currentText(), QString("pa"));
        QCOMPARE(boxes.Seen.size(), size_t(1));
        QCOMPARE(api->CountCalls("sendto"), 0);

        // The letter alone on a button or the check box.
        form->cbContin->setFocus();
        QTest::keyClick(form->cbContin, Qt::Key_A);
        QCOMPARE(boxes.Seen.size(), size_t(2));

        // The letters typed above are replaced by an address that can be pinged before P starts a
        // run.
        form->cbAddress->setEditText("127.0.0.1");
        QueueReplies(10);
        form->Button1->setFocus();
        QTest::keyClick(form->Button1, Qt::Key_P);
        QCOMPARE(form->SentCount(), 10);

        // A disabled button's key does nothing.
        QTest::keyClick(form->Button1, Qt::Key_S, Qt::AltModifier);
        QCOMPARE(form->sbStat->SimpleText(), std::string(" Ready...."));

        // None of the keys so far may have asked the application to quit; only then does the
        // signal after Alt+E prove anything. It arrives through the event loop, hence the wait.
        QCOMPARE(terminating.size(), 0);
        QTest::keyClick(form->Button1, Qt::Key_E, Qt::AltModifier);
        QVERIFY(terminating.wait(1000));
    }

    // Shift makes no difference to an access key, but Ctrl does: Ctrl+A and Ctrl+Alt+A must open
    // nothing. In the address box a letter needs Alt, since Shift+A is ordinary typing.
    void accessKeysIgnoreShift_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Alt+Shift+A in the address box")
            << "cbAddress" << int(Qt::AltModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Shift+A on a button") << "btExit" << int(Qt::ShiftModifier) << true;
        QTest::newRow("Shift+A on the check box") << "cbContin" << int(Qt::ShiftModifier) << true;
        QTest::newRow("Shift+A in the address box types")
            << "cbAddress" << int(Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+A on a button") << "btExit" << int(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+Alt+A on a button")
            << "btExit" << int(Qt::ControlModifier | Qt::AltModifier) << false;
    }

    void accessKeysIgnoreShift() {
        QFETCH(QString, focus);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        ModalWatcher boxes;
        auto* target = form->findChild<QWidget*>(focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_A, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(boxes.Seen.size(), size_t(opens ? 1 : 0));
    }

    // Keys typed into the address box through the window, as the window
    // system hands them over (with their text, and Qt's shortcuts tried
    // first). An Alt+letter is an access key or nothing: never text.
    void altLettersTypeNothing_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("exits");
        // Held as an int because a row's values must have exactly the type of their column; an
        // enum value would be refused.
        const int alt = Qt::AltModifier;
        QTest::newRow("Alt+S with Stop disabled")
            << int(Qt::Key_S) << alt << "127.0.0.1" << 0 << false;
        QTest::newRow("Alt+Shift+S with Stop disabled")
            << int(Qt::Key_S) << int(alt | Qt::ShiftModifier) << "127.0.0.1" << 0 << false;
        QTest::newRow("Alt+X, no access key") << int(Qt::Key_X) << alt << "127.0.0.1" << 0 << false;
        QTest::newRow("Alt+E exits") << int(Qt::Key_E) << alt << "127.0.0.1" << 0 << true;
        QTest::newRow("Alt+P pings") << int(Qt::Key_P) << alt << "127.0.0.1" << 10 << false;
        QTest::newRow("S types") << int(Qt::Key_S) << 0 << "127.0.0.1s" << 0 << false;
        // AltGr, where a keyboard needs it to type a character.
        QTest::newRow("Ctrl+Alt+Q types")
            << int(Qt::Key_Q) << int(alt | Qt::ControlModifier) << "127.0.0.1q" << 0 << false;
    }

    void altLettersTypeNothing() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(int, requests);
        QFETCH(bool, exits);
        QSignalSpy terminating(&app(), &TApplication::Terminating);
        // Queued for all rows, though only Alt+P uses the replies; the other rows expect no
        // request.
        QueueReplies(10);
        form->cbAddress->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->cbAddress));
        form->cbAddress->lineEdit()->end(false);
        // Sent to the native window and not to the widget, so the key passes through Qt's shortcut
        // handling before it reaches the address box.
        QTest::keyClick(form->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(form->cbAddress->currentText(), text);
        QCOMPARE(api->CountCalls("sendto"), requests);
        // The signal may have come during the key press or may still be queued. wait() looks only
        // for a new one, so the count is tested first.
        if (exits)
            QVERIFY(terminating.size() == 1 || terminating.wait(1000));
        QCOMPARE(terminating.size(), exits ? 1 : 0);
    }

    void shiftedAccessKeyStartsARun() {
        QueueReplies(10);
        form->Button1->setFocus();
        QTest::keyClick(form->Button1, Qt::Key_P, Qt::ShiftModifier);
        QCOMPARE(form->SentCount(), 10);
        // The first run used up the ten queued replies, so this one gets none. Requests are
        // counted all the same: 10 for the run and 20 in total.
        QTest::keyClick(form->cbAddress, Qt::Key_P, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(form->SentCount(), 10); // a fresh run of ten, not twenty
        QCOMPARE(api->CountCalls("sendto"), 20);
    }

    // Which buttons show the default-button frame (and are drawn with it).
    void defaultButtonFrames() {
        // Names are listed in a fixed order, whatever the focus, so the result can be compared as
        // one string.
        auto defaults = [&] {
            QStringList names;
            for (QPushButton* b : {form->btnPing, form->btStop, form->btExit, form->Button1})
                if (b->isDefault())
                    names << b->objectName();
            return names.join(' ');
        };
        form->cbAddress->setFocus();
        // With the focus on no button, several show the frame at once and the disabled Stop does
        // not. A focused button takes it for itself.
        QCOMPARE(defaults(), QString("btnPing btExit Button1"));
        form->btExit->setFocus();
        QCOMPARE(defaults(), QString("btExit"));
        form->cbContin->setFocus();
        QCOMPARE(defaults(), QString("btnPing btExit Button1"));
        form->Button1->setFocus();
        QCOMPARE(defaults(), QString("Button1"));

        // During a run, with the focus on the window itself.
        QString running;
        api->OnSelect = [&] {
            // Records the first wait alone; later waits find the string filled.
            if (running.isEmpty())
                running = defaults();
        };
        form->cbAddress->setFocus();
        QueueReplies(10);
        QTest::keyClick(form->cbAddress, Qt::Key_Return);
        QCOMPARE(running, QString("btStop Button1"));
        QCOMPARE(defaults(), QString("btnPing btExit Button1"));

        // The style draws the frame: the same button looks different without it.
        const QImage framed = form->btnPing->grab().toImage();
        form->btnPing->setDefault(false);
        const QImage plain = form->btnPing->grab().toImage();
        QVERIFY(framed != plain);
    }

    // The status bar keeps the system's font, not the window's design font.
    void statusBarUsesTheSystemFont() {
        const QFont bar = form->sbStat->font();
        QCOMPARE(bar.family(), QApplication::font().family());
        QCOMPARE(bar.pointSizeF(), QApplication::font().pointSizeF());
        QVERIFY(!bar.bold());
        // The system font might share the design font's family, so a different size is enough.
        // pixelSize() is -1 for a font set in points, which also counts as different from 11.
        QVERIFY(bar.family() != form->font().family() || bar.pixelSize() != 11);
    }

    void tabOrderSkipsDisabledControls() {
        form->cbAddress->setFocus();
        QStringList order;
        // Seven controls can take the focus while Stop is disabled, so the eighth Tab comes round
        // to Ping again and shows that the order is a closed ring.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << form->focusWidget()->objectName();
        }
        const QStringList idle = {"btnPing",  "btExit",  "cbNPings",  "cbTOut",
                                  "cbContin", "Button1", "cbAddress", "btnPing"};
        QCOMPARE(order, idle);

        // Enabled by hand, without a run, to show its place in the ring: directly after Ping.
        form->btStop->setEnabled(true);
        form->cbAddress->setFocus();
        QTest::keyClick(form->cbAddress, Qt::Key_Tab);
        QTest::keyClick(form->btnPing, Qt::Key_Tab);
        QCOMPARE(form->focusWidget(), static_cast<QWidget*>(form->btStop));
    }

    void quitRequestDuringARunWaitsForItsEnd() {
        QSignalSpy terminating(&app(), &TApplication::Terminating);
        int waits = 0;
        // The request to quit comes in the second wait, yet all ten requests must go out: quitting
        // does not cut a counted run short.
        api->OnSelect = [&] {
            if (++waits == 2)
                app().Terminate();
        };
        QueueReplies(10);
        QTest::mouseClick(form->btnPing, Qt::LeftButton);
        QCOMPARE(form->SentCount(), 10);
        QCOMPARE(terminating.size(), 1); // taken from the queue during the run
        QVERIFY(app().Terminated());
    }

    void labelsFollowTheLocalesSeparator() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        TReplyStatus lost;
        lost.Outcome = rkTimedOut;
        TReplyStatus replied;
        replied.ReceivedBytes = 72;
        // The handler is fed directly, with no run. One lost of three gives 33.33 percent, written
        // with a comma in German.
        form->ICMPReply(form->ICMP, lost);
        form->ICMPReply(form->ICMP, replied);
        form->ICMPReply(form->ICMP, replied);
        // Put back before the comparison, since a failing QCOMPARE returns at once and would leave
        // the German locale to the tests that follow.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(form->lbPLoss->text(), QString("33,33%"));
    }

    void valueLabelsGrowWithTheirText() {
        const int narrow = form->lbAddress->width();
        TReplyStatus r;
        r.ReceivedBytes = 72;
        r.SourceAddress = "255.255.255.255";
        form->ICMPReply(form->ICMP, r);
        // The label held "0" before and now holds 15 characters, so it must have widened by more
        // than four times, growing to the right from an unchanged corner.
        QVERIFY(form->lbAddress->width() > 4 * narrow);
        QCOMPARE(form->lbAddress->pos(), QPoint(120, 88));
    }
};

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while the application object is constructed, so the variable
    // has to be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    // Created after the application, which widgets need, and so destroyed before it.
    MainFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainFormTest.moc"
