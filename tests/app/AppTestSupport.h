#pragma once

// Shared pieces of the window's tests: a form over a scripted network, and
// a watcher that answers modal boxes while the code under test waits in them.

#include "Application.h"
#include "MainForm.h"
#include "ScriptedSocketApi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vandrel::testing {

struct SeenBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int Buttons = 0;
};

// Polls for an application-modal message box; for each one it records what
// it shows, runs OnOpen while the box is up, and then presses OK.
class ModalWatcher : public QObject {
public:
    ModalWatcher() {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

    std::vector<SeenBox> Seen;
    std::function<void(QMessageBox*)> OnOpen;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Boxes live on the stack, so a new one may reuse an old address.
        if (!box || box->property("vpAnswered").toBool())
            return;
        box->setProperty("vpAnswered", true);
        Seen.push_back({box->windowTitle(), box->text(), box->icon(),
                        static_cast<int>(box->buttons().size())});
        if (OnOpen)
            OnOpen(box);
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
};

// The stamp that makes an answer read back as the given delay when the
// clock stands still at now.
inline ScriptedSocketApi::Datagram Reply(std::uint32_t now, std::int32_t delay,
                                         std::uint8_t type = 0, std::uint8_t ttl = 64) {
    return {MakeDatagram(type, 0, now - static_cast<std::uint32_t>(delay), ttl, {127, 0, 0, 1}),
            true};
}

// The state of every control that a run changes, in one line.
inline QString RunState(const TTfrmPing& form) {
    auto on = [](QWidget* w) { return w->isEnabled() ? "1" : "0"; };
    return QString("addr%1 ping%2 stop%3 exit%4 count%5 tout%6 contin%7 about%8 [%9]")
        .arg(on(form.cbAddress), on(form.btnPing), on(form.btStop), on(form.btExit),
             on(form.cbNPings), on(form.cbTOut), on(form.cbContin), on(form.Button1),
             QString::fromStdString(form.sbStat->SimpleText()));
}

inline constexpr const char* kIdleRunState =
    "addr1 ping1 stop0 exit1 count1 tout1 contin1 about1 [ Ready....]";
inline constexpr const char* kRunningRunState =
    "addr0 ping0 stop1 exit0 count0 tout0 contin0 about1 [Pinging....]";

} // namespace vandrel::testing
