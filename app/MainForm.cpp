/*
 * Builds the ping window, carries out a run on the GUI thread and shows its figures. btnPingClick
 * loops there: each turn sends one ping, whose outcome comes back through OnReply to ICMPReply,
 * and then handles queued events, which is how btStopClick gets to run in mid-run. StopRequested_
 * ties the parts together: it ends the loop, and while it is false event() limits repaints to one
 * a frame. Focus changes are followed in focusedControl_, which decides when exit handlers run and
 * which buttons are marked as default. Keys pass through an application-wide filter that turns
 * Enter and access letters into button clicks.
 */
#include "MainForm.h"

#include "About.h"
#include "DesignFont.h"
#include "PingStatistics.h"
#include "SysUtils.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <limits>

namespace vandrel {

namespace {

constexpr const char* kPresetHosts[] = {
    // web portals and search engines
    "www.google.com",
    "www.yahoo.com",
    // regional internet registries
    "www.ripe.net",
    "www.arin.net",
    "www.apnic.net",
    // news agencies
    "www.reuters.com",
    "www.apnews.com",
    "www.afp.com",
    "www.dpa.com",
};

// CreateControls picks the starting entries by index, so the order counts: index 0 here is "10",
// and index 1 of kTimeOuts is "1000".
constexpr const char* kPingCounts[] = {"10",  "100", "1000", "150", "20",
                                       "200", "300", "50",   "500", "800"};
constexpr const char* kTimeOuts[] = {"500", "1000", "1500", "2000", "2500", "3000", "5000"};

// One frame of a 60 Hz screen.
constexpr qint64 kFrameNs = 16'666'667;

// The locale's separator may lie outside Latin-1 (Arabic, Persian).
std::string DecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? std::string(".") : point.toStdString();
}

} // namespace

// CreateControls and the creation of ICMP must come before WireEvents, which connects to the
// buttons and assigns ICMP->OnReply. The rest sets the idle state that btStopClick also restores
// after a run.
TTfrmPing::TTfrmPing(TApplication& application, ISocketApi* api)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), // no system menu
      application_(application) {
    CreateControls();
    // The echo component belongs to the window and goes with it.
    ICMP = new TIdIcmpClient(nullptr, api);
    ICMP->ReceiveTimeout = 1000;
    WireEvents();

    ResetParameters();
    StopRequested_ = true;
    SetControlEnabled(btStop, false);
    SetControlEnabled(btnPing, true);
    sbStat->SetSimpleText(" Ready....");
    move(300, 250);
    UpdateDefaultButtons();

    // event() measures frames against this clock, so it has to be running before a run can start
    // holding repaints back.
    frameClock_.start();
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    // Qt does not repeat a request that event() has swallowed, so the timer sends one in its
    // place. Setting frameDue_ first lets it through whatever the clock says.
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        frameDue_ = true;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(this, &request);
    });
}

// The filter sits on the application object, so it comes off before the window is torn down. ICMP
// is held by a raw pointer and is deleted by hand.
TTfrmPing::~TTfrmPing() {
    qApp->removeEventFilter(this);
    delete ICMP;
}

void TTfrmPing::CreateControls() {
    setObjectName("TfrmPing");
    setWindowTitle("Vandrel Ping v1.0");
    setFixedSize(428, 201);
    setFont(DesignFont(false));
    setAutoFillBackground(true);

    const QFont labelFont = DesignFont(true);
    // field is a reference to the member, so the member is already set when SetCaption compares
    // the label with its table.
    auto label = [&](QLabel*& field, const char* name, int left, int top, const char* caption) {
        field = new QLabel(this);
        field->setObjectName(name);
        field->setFont(labelFont);
        field->setTextFormat(Qt::PlainText);
        field->move(left, top);
        SetCaption(field, caption);
    };
    // Each value label is made after the label that names it, because SetCaption reads the name at
    // that moment: lbAddress starts out with the accessible name "IP Address 0".
    label(Label9, "Label9", 8, 20, "Address");
    label(Label12, "Label12", 32, 63, "Continuous");
    label(Label11, "Label11", 120, 63, "Number of Pings");
    label(Label10, "Label10", 296, 63, "Time Out");
    label(Label8, "Label8", 8, 88, "IP Address");
    label(lbAddress, "lbAddress", 120, 88, "0");
    label(Label4, "Label4", 224, 88, "Packet Loss Ratio");
    label(lbPLoss, "lbPLoss", 360, 88, "0");
    label(Label1, "Label1", 8, 112, "Packets Sent");
    label(lbPSent, "lbPSent", 120, 112, "0");
    label(Label5, "Label5", 224, 112, "Max Delay");
    label(lbXDelay, "lbXDelay", 360, 112, "0");
    label(Label2, "Label2", 8, 136, "Packets Lost");
    label(lbPLost, "lbPLost", 120, 136, "0");
    label(Label7, "Label7", 224, 136, "Average Delay");
    label(lbADelay, "lbADelay", 360, 136, "0");
    label(Label3, "Label3", 8, 160, "Packets Replied");
    label(lbPReply, "lbPReply", 120, 160, "0");
    label(Label6, "Label6", 224, 160, "Min Delay");
    label(lbNDelay, "lbNDelay", 360, 160, "0");

    cbAddress = new QComboBox(this);
    cbAddress->setObjectName("cbAddress");
    cbAddress->setGeometry(64, 16, 185, 21);
    cbAddress->setEditable(true);
    // The host text has no length limit of its own; Qt's line edit would
    // otherwise cut it at 32767 characters without a word.
    cbAddress->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    // Only leaving the box adds to its list; Enter belongs to the buttons.
    cbAddress->setInsertPolicy(QComboBox::NoInsert);
    // Without a completer the text stays exactly as typed.
    cbAddress->setCompleter(nullptr);
    cbAddress->setMaxVisibleItems(9);
    for (const char* host : kPresetHosts)
        cbAddress->addItem(host);
    // Adding the first item to an empty box selects it. Index -1 undoes that but also clears the
    // edit text, so the starting address is set afterwards.
    cbAddress->setCurrentIndex(-1);
    cbAddress->setEditText("127.0.0.1");
    cbAddress->setAccessibleName("Address");

    // The ampersand in the caption marks the letter that ButtonForAccessKey looks for; the
    // accessible name is given separately, without it. Default marks are left to
    // UpdateDefaultButtons.
    auto button = [&](QPushButton*& field, const char* name, int left, int top, const char* caption,
                      const char* accessible) {
        field = new QPushButton(caption, this);
        field->setObjectName(name);
        field->setGeometry(left, top, 72, 25);
        field->setFocusPolicy(Qt::StrongFocus);
        field->setAutoDefault(false);
        field->setAccessibleName(accessible);
    };
    button(btnPing, "btnPing", 264, 3, "&Ping", "Ping");
    button(btStop, "btStop", 264, 29, "&Stop", "Stop");
    button(btExit, "btExit", 344, 3, "&Exit", "Exit");

    // items is taken by reference so that it remains an array and std::size can count it; the list
    // then opens at full length without scrolling.
    auto pickList = [&](QComboBox*& field, const char* name, int left, const auto& items, int index,
                        const char* accessible) {
        field = new QComboBox(this);
        field->setObjectName(name);
        field->setGeometry(left, 63, 57, 21);
        for (const char* item : items)
            field->addItem(item);
        field->setCurrentIndex(index);
        field->setMaxVisibleItems(static_cast<int>(std::size(items)));
        field->setAccessibleName(accessible);
    };
    pickList(cbNPings, "cbNPings", 218, kPingCounts, 0, "Number of Pings");
    pickList(cbTOut, "cbTOut", 360, kTimeOuts, 1, "Time Out");

    // The visible wording is Label12's; the accessible name replaces the control's own text for
    // screen readers.
    cbContin = new QCheckBox("cbContin", this);
    cbContin->setObjectName("cbContin");
    cbContin->setGeometry(8, 63, 17, 17);
    cbContin->setFocusPolicy(Qt::StrongFocus);
    cbContin->setAccessibleName("Continuous");

    sbStat = new TStatusBar(this);
    sbStat->setObjectName("sbStat");
    // Top 176 plus height 25 gives 201, the fixed height of the window, so the bar lies flush with
    // the bottom edge.
    sbStat->setGeometry(0, 176, 428, 25);
    sbStat->SetSimpleText(" Ready...");

    button(Button1, "Button1", 345, 29, "&About", "About");

    // Each call places its second control right behind its first, so the pairs have to follow one
    // another as a chain.
    setTabOrder(cbAddress, btnPing);
    setTabOrder(btnPing, btStop);
    setTabOrder(btStop, btExit);
    setTabOrder(btExit, cbNPings);
    setTabOrder(cbNPings, cbTOut);
    setTabOrder(cbTOut, cbContin);
    setTabOrder(cbContin, Button1);
    cbAddress->setFocus(Qt::OtherFocusReason);
    // Set by hand, because focusChanged is connected only later, in WireEvents.
    focusedControl_ = cbAddress;
}

void TTfrmPing::WireEvents() {
    // Each click goes through Guarded, so an exception from a handler ends in the application's
    // error display instead of passing through Qt's signal code.
    auto onClick = [this](QAbstractButton* control, void (TTfrmPing::*handler)(QObject*)) {
        connect(control, &QAbstractButton::clicked, this, [this, control, handler] {
            application_.Guarded([&] { (this->*handler)(control); });
        });
    };
    onClick(btnPing, &TTfrmPing::btnPingClick);
    onClick(btStop, &TTfrmPing::btStopClick);
    onClick(btExit, &TTfrmPing::btExitClick);
    onClick(Button1, &TTfrmPing::Button1Click);
    onClick(cbContin, &TTfrmPing::cbContinClick);

    ICMP->OnReply = [this](TComponent* sender, const TReplyStatus& status) {
        ICMPReply(sender, status);
    };

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus that leaves for another window (a message box, a combo
        // box's list) or leaves the application is no exit from a control.
        if (now && now->window() == this)
            FocusMovedTo(ControlOf(now));
    });
    // Installed on the application, the filter sees events for every object, so eventFilter has to
    // narrow them down to this window.
    qApp->installEventFilter(this);
}

// Climbs from a widget to the control that contains it, so a part inside a combo box counts as
// that combo box. Null stands for the window itself, a label or no widget.
QWidget* TTfrmPing::ControlOf(QWidget* widget) const {
    QWidget* const controls[] = {cbAddress, btnPing, btStop,   btExit,
                                 cbNPings,  cbTOut,  cbContin, Button1};
    for (QWidget* w = widget; w && w != this; w = w->parentWidget()) {
        for (QWidget* control : controls) {
            if (w == control)
                return control;
        }
    }
    return nullptr;
}

void TTfrmPing::FocusMovedTo(QWidget* control) {
    if (control == focusedControl_)
        return;
    QWidget* left = focusedControl_;
    // Updated before the exit handler runs, since the handler may disable controls and come back
    // here. It also makes a second report of the same move, by signal and by direct call, return
    // early.
    focusedControl_ = control;
    UpdateDefaultButtons();
    if (left)
        RunExitHandler(left);
}

// All four buttons are default buttons: the frame marks the one that Enter
// presses when the focus is on a button, and every enabled one otherwise.
void TTfrmPing::UpdateDefaultButtons() {
    // With the focus on btStop only btStop is marked; with it on cbAddress in an idle window,
    // btnPing, btExit and Button1 are. Several marks can stand together because this window is not
    // a QDialog.
    auto* focusedButton = qobject_cast<QPushButton*>(focusedControl_.data());
    for (QPushButton* b : {btnPing, btStop, btExit, Button1})
        b->setDefault(b->isEnabled() && (!focusedButton || b == focusedButton));
}

// Buttons have no exit handler, so for them handler stays null and nothing runs.
void TTfrmPing::RunExitHandler(QWidget* control) {
    void (TTfrmPing::*handler)(QObject*) = nullptr;
    if (control == cbAddress)
        handler = &TTfrmPing::cbAddressExit;
    else if (control == cbNPings)
        handler = &TTfrmPing::cbNPingsExit;
    else if (control == cbTOut)
        handler = &TTfrmPing::cbTOutExit;
    else if (control == cbContin)
        handler = &TTfrmPing::cbContinExit;
    if (handler)
        application_.Guarded([&] { (this->*handler)(control); });
}

void TTfrmPing::SetControlEnabled(QWidget* control, bool enabled) {
    // The focus has to move before setEnabled(false), as Qt would otherwise pass it on to the next
    // control by itself.
    if (!enabled && control->isEnabled()) {
        QWidget* focus = focusWidget();
        if (focus && ControlOf(focus) == control) {
            // The window itself takes the focus, so Enter reaches the
            // default buttons rather than the next control.
            setFocus(Qt::OtherFocusReason);
            FocusMovedTo(nullptr); // when the window is not active no signal comes
        }
    }
    control->setEnabled(enabled);
    UpdateDefaultButtons();
}

bool TTfrmPing::event(QEvent* event) {
    // Qt asks for a repaint with one UpdateRequest and asks again only once
    // that has been served; holding it back keeps the dirty regions, which
    // the frame timer then paints in one go.
    if (event->type() == QEvent::UpdateRequest && !StopRequested_) {
        const qint64 now = frameClock_.nsecsElapsed();
        // If the last frame was 5 ms ago, 11,666,667 ns are left and the timer gets 11 + 1 = 12
        // ms. The extra millisecond makes up for the division rounding down.
        const qint64 leftNs = kFrameNs - (now - lastFrameNs_);
        if (!frameDue_ && leftNs > 0) {
            // A timer already running will serve this request too. It must also be left to fire
            // after a run ends, or the last request held back would never be painted.
            if (!frameTimer_.isActive())
                frameTimer_.start(static_cast<int>(leftNs / 1'000'000 + 1));
            return true;
        }
        frameDue_ = false;
        lastFrameNs_ = now;
    }
    return QWidget::event(event);
}

// Message boxes and opened combo lists are windows of their own, so their keys pass untouched. One
// key stroke can come twice, first as ShortcutOverride and then as KeyPress.
bool TTfrmPing::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    return HandleKey(static_cast<QKeyEvent*>(event), type == QEvent::ShortcutOverride);
}

bool TTfrmPing::HandleKey(QKeyEvent* key, bool shortcutOverride) {
    // Enter on the numeric keypad carries KeypadModifier; dropping it makes both Enter keys count
    // as unmodified.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const int code = key->key();
    QWidget* focused = ControlOf(focusWidget());
    auto* focusedButton = qobject_cast<QPushButton*>(focused);

    QPushButton* target = nullptr;
    if ((code == Qt::Key_Return || code == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (focusedButton && focusedButton->isEnabled()) {
            target = focusedButton;
        } else {
            // The order decides what Enter does away from the buttons: btnPing when idle, and
            // btStop during a run, when btnPing is disabled.
            for (QPushButton* b : {btnPing, btStop, btExit, Button1}) {
                if (b->isEnabled() && b->isVisible()) {
                    target = b;
                    break;
                }
            }
        }
        if (!target && !shortcutOverride)
            return true; // no default button: Enter does nothing else either
    } else if (code >= Qt::Key_A && code <= Qt::Key_Z) {
        // Alt+letter anywhere; the letter alone where typing means nothing.
        // The letter's case plays no part, so Shift may be held as well.
        const auto unshifted = modifiers & ~Qt::ShiftModifier;
        const bool alt = unshifted == Qt::AltModifier;
        const bool plain = unshifted == Qt::NoModifier && (focusedButton || focused == cbContin);
        if (alt || plain) {
            // Qt's key codes for A to Z equal the capital letters' character codes, so the code
            // converts directly.
            QPushButton* b = ButtonForAccessKey(QChar(code));
            if (b && b->isEnabled() && b->isVisible())
                target = b;
        }
    }
    if (!target)
        return false;
    if (shortcutOverride) {
        // Claim the key so that Qt's own mnemonic does not click as well.
        key->accept();
        return true;
    }
    // The override pass has already returned above, so the click happens in the KeyPress pass
    // only.
    ClickButton(target);
    return true;
}

// For "&Ping" the letter is P. An ampersand at the very end marks nothing, and the first button
// that matches wins.
QPushButton* TTfrmPing::ButtonForAccessKey(QChar letter) const {
    for (QPushButton* b : {btnPing, btStop, btExit, Button1}) {
        const QString text = b->text();
        const auto amp = text.indexOf('&');
        if (amp >= 0 && amp + 1 < text.size() && text.at(amp + 1).toUpper() == letter.toUpper())
            return b;
    }
    return nullptr;
}

// click() calls the handler directly, so for btnPing this returns only when the whole run is over.
void TTfrmPing::ClickButton(QPushButton* button) {
    button->click();
}

void TTfrmPing::closeEvent(QCloseEvent* event) {
    // Closing the window ends the program once control is back in its
    // main loop; a run in progress finishes first.
    event->ignore();
    application_.Terminate();
}

void TTfrmPing::SetCaption(QLabel* label, const std::string& caption) {
    label->setText(QString::fromStdString(caption));
    // Labels are placed by position alone, so each new text needs its own size or a longer value
    // would be cut off.
    label->adjustSize();
    // Value labels are read out with the caption that names them.
    const std::pair<QLabel*, QLabel*> names[] = {
        {lbAddress, Label8}, {lbPSent, Label1},  {lbPLost, Label2},  {lbPReply, Label3},
        {lbPLoss, Label4},   {lbXDelay, Label5}, {lbNDelay, Label6}, {lbADelay, Label7},
    };
    for (const auto& [value, name] : names) {
        if (label == value && name) {
            label->setAccessibleName(name->text() + ' ' + label->text());
            return;
        }
    }
    label->setAccessibleName(label->text());
}

// Clears the figures only; the labels keep showing the previous run until the next ICMPReply.
void TTfrmPing::ResetParameters() {
    Stats_ = TRunStatistics{};
}

// Returns only when the run is over. The settings are read once, before any control is disabled,
// so an exception from StrToInt leaves the window idle and goes to Guarded.
void TTfrmPing::btnPingClick(QObject* Sender) {
    ResetParameters();
    TimeOutMs_ = StrToInt(cbTOut->currentText().toStdString());
    PingCount_ = StrToInt(cbNPings->currentText().toStdString());
    ContinuousMode_ = cbContin->isChecked();

    // cbContin goes before cbNPings, so its OnExit cannot re-enable the count.
    for (QWidget* control : {static_cast<QWidget*>(cbAddress), static_cast<QWidget*>(cbContin),
                             static_cast<QWidget*>(cbNPings), static_cast<QWidget*>(cbTOut),
                             static_cast<QWidget*>(btExit), static_cast<QWidget*>(btnPing)})
        SetControlEnabled(control, false);
    // With btnPing disabled, Enter on the window now presses btStop.
    SetControlEnabled(btStop, true);
    StopRequested_ = false;
    ICMP->OnReply = [this](TComponent* sender, const TReplyStatus& status) {
        ICMPReply(sender, status);
    };
    ICMP->ReceiveTimeout = TimeOutMs_;

    // Whatever is thrown in here, the controls are restored first and the exception then travels
    // on to Guarded, which shows it.
    try {
        ICMP->Host = cbAddress->currentText().toStdString();
        sbStat->SetSimpleText("Pinging....");
        // SentCount is advanced through ICMPReply, not here, so a counted run relies on each
        // PingOnce raising OnReply. With a count of 10 the loop ends once SentCount reaches 10.
        while (!StopRequested_ && (ContinuousMode_ || Stats_.SentCount < PingCount_)) {
            ICMP->PingOnce();
            // Stop, About and every other input take effect here.
            application_.ProcessMessages();
        }
    } catch (...) {
        btStopClick(Sender);
        throw;
    }
    // After a click on btStop this is the second call for the same run; it merely sets the same
    // state again.
    btStopClick(Sender);
}

void TTfrmPing::ICMPReply(TComponent*, const TReplyStatus& AReplyStatus) {
    // Counting comes first, because the labels below are filled from Stats_.
    CountOutcome(Stats_, AReplyStatus.ReceivedBytes, AReplyStatus.RoundTripMs);
    SetCaption(lbAddress, AReplyStatus.SourceAddress);
    sbStat->SetSimpleText(
        StatusText(AReplyStatus.Outcome, AReplyStatus.Ttl, AReplyStatus.RoundTripMs));

    SetCaption(lbPSent, IntToStr(Stats_.SentCount));
    SetCaption(lbPReply, IntToStr(Stats_.ReplyCount));
    SetCaption(lbPLost, IntToStr(Stats_.LostCount));
    SetCaption(lbXDelay, MaxDelayText(Stats_.MaxDelay));
    SetCaption(lbADelay, AvgDelayText(Stats_.AvgDelay));
    SetCaption(lbNDelay, MinDelayText(Stats_.MinDelay));
    SetCaption(lbPLoss, LossText(Stats_.LossPercent, DecimalSeparator()));
}

// Serves both as the click handler and as the common end of a run. It only sets the flag; the loop
// in btnPingClick notices it when ProcessMessages returns.
void TTfrmPing::btStopClick(QObject*) {
    StopRequested_ = true;
    SetControlEnabled(btStop, false);
    SetControlEnabled(btnPing, true);
    sbStat->SetSimpleText(" Ready....");
    SetControlEnabled(cbAddress, true);
    SetControlEnabled(cbContin, true);
    // The count plays no part in a continuous run, so its list stays disabled while cbContin is
    // checked.
    SetControlEnabled(cbNPings, !cbContin->isChecked());
    SetControlEnabled(cbTOut, true);
    SetControlEnabled(btExit, true);
}

void TTfrmPing::btExitClick(QObject*) {
    application_.Terminate();
}

void TTfrmPing::AddToListIfMissing(QComboBox* box) {
    const QString text = box->currentText();
    if (box->findText(text, Qt::MatchFixedString) < 0)
        box->addItem(text);
}

// Also runs at the start of a run if the focus is in cbAddress, since disabling it moves the focus
// away; a typed host thus enters the list.
void TTfrmPing::cbAddressExit(QObject*) {
    AddToListIfMissing(cbAddress);
}
void TTfrmPing::cbNPingsExit(QObject*) {
    AddToListIfMissing(cbNPings);
}
void TTfrmPing::cbTOutExit(QObject*) {
    AddToListIfMissing(cbTOut);
}

void TTfrmPing::cbContinExit(QObject*) {
    SetControlEnabled(cbNPings, !cbContin->isChecked());
}
// Qt emits clicked after the check mark has changed, so isChecked() already gives the new state.
void TTfrmPing::cbContinClick(QObject*) {
    SetControlEnabled(cbNPings, !cbContin->isChecked());
}

// During a run the box opens from inside ProcessMessages, so pinging pauses until it is closed.
// The two top-most calls keep a count and must stay paired.
void TTfrmPing::Button1Click(QObject*) {
    application_.NormalizeTopMosts();
    application_.MessageBox(AboutText, AboutCaption, QMessageBox::NoIcon);
    application_.RestoreTopMosts();
}

} // namespace vandrel
