#include "MainForm.h"

#include "DesignFont.h"
#include "KeyEffect.h"
#include "ShownAddress.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vandrel {

namespace {

// One frame of a 60 Hz screen.
constexpr qint64 kFrameNs = 16'666'667;

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// How far a label's text reaches to the right of the label's left edge,
// in window pixels: the width the label takes for it, or the ink where a
// glyph overhangs that, as drawn at the screen's pixel ratio (hinting at
// another ratio can widen glyphs).
int TextReach(const QLabel& label, const std::string& utf8) {
    const QString text = QString::fromStdString(utf8);
    const QFont& font = label.font();
    const qreal ratio = label.devicePixelRatioF();
    const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
    const int laidOut = QFontMetrics(font)
                            .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                          Qt::AlignLeft | Qt::TextSingleLine, text)
                            .width();
    const int margin = 8;
    QImage image(static_cast<int>(std::ceil((advance + 4 * margin) * ratio)),
                 static_cast<int>(std::ceil(4 * margin * ratio)), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(margin, 2 * margin), text);
    }
    int lastInk = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = image.width() - 1; x > lastInk; --x) {
            if (qGray(line[x]) < 192) {
                lastInk = x;
                break;
            }
        }
    }
    const qreal ink = (lastInk + 1) / ratio - margin;
    return static_cast<int>(std::ceil(std::max({advance, ink, static_cast<qreal>(laidOut)})));
}

} // namespace

TTfrmPing::TTfrmPing(TApplication& application, ISocketApi* api)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), // no system menu
      application_(application), controller_(application.Shell(), *this, api) {
    ICMP = controller_.ICMP;
    CreateControls();
    WireEvents();
    controller_.Start();
    KeepFrameOnScreen({FormDesign().Left, FormDesign().Top});

    frameClock_.start();
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        frameDue_ = true;
        ApplyPendingTexts();
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(this, &request);
    });
}

TTfrmPing::~TTfrmPing() {
    qApp->removeEventFilter(this);
    // No focus change may reach the controller while the widgets go.
    disconnect(qApp, nullptr, this, nullptr);
}

void TTfrmPing::CreateControls() {
    const TFormDesign& form = FormDesign();
    setObjectName(ToQt(form.Name));
    setWindowTitle(ToQt(form.Caption));
    setFixedSize(form.ClientWidth, form.ClientHeight);
    setFont(DesignFont(false));
    setAutoFillBackground(true);

    const QFont labelFont = DesignFont(true);
    for (const TControlDesign& d : ControlDesigns()) {
        QWidget* widget = nullptr;
        switch (d.Kind) {
        case TControlKind::Label: {
            auto* label = new QLabel(this);
            label->setFont(labelFont);
            label->setTextFormat(Qt::PlainText);
            label->move(d.Left, d.Top);
            label->setText(ToQt(d.Text));
            label->adjustSize(); // the width follows the text
            widget = label;
            break;
        }
        case TControlKind::EditCombo:
        case TControlKind::PickCombo: {
            auto* box = new QComboBox(this);
            box->setGeometry(d.Left, d.Top, d.Width, d.Height);
            for (std::string_view item : d.Items)
                box->addItem(ToQt(item));
            box->setMaxVisibleItems(d.DropDownCount);
            if (d.Kind == TControlKind::EditCombo) {
                box->setEditable(true);
                // The host text has no length limit of its own; Qt's line
                // edit would otherwise cut it at 32767 characters.
                box->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
                // Only leaving the box adds to its list; Enter belongs to
                // the buttons.
                box->setInsertPolicy(QComboBox::NoInsert);
                box->setCompleter(nullptr);
                box->setCurrentIndex(-1);
                box->setEditText(ToQt(d.Text));
                // The focus is in the line edit while one types.
                box->lineEdit()->setAccessibleName(ToQt(DesignOf(d.NamedBy).Text));
            } else {
                box->setCurrentIndex(d.ItemIndex);
            }
            widget = box;
            break;
        }
        case TControlKind::Button: {
            auto* button = new QPushButton(ToQt(d.Text), this);
            button->setGeometry(d.Left, d.Top, d.Width, d.Height);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setAutoDefault(false);
            button->setAccessibleName(ToQt(StripAccessMark(d.Text)));
            widget = button;
            break;
        }
        case TControlKind::CheckBox: {
            auto* box = new QCheckBox(ToQt(d.Text), this);
            box->setGeometry(d.Left, d.Top, d.Width, d.Height);
            box->setFocusPolicy(Qt::StrongFocus);
            widget = box;
            break;
        }
        case TControlKind::StatusBar: {
            auto* bar = new TStatusBar(this);
            bar->setGeometry(d.Left, d.Top, d.Width, d.Height);
            bar->SetSimpleText(std::string(d.Text));
            widget = bar;
            break;
        }
        }
        widget->setObjectName(ToQt(d.Name));
        widgets_[static_cast<int>(d.Id)] = widget;
    }
    // Boxes are read out by the captions beside them, values with theirs.
    // A caption is its box's buddy: screen readers take the name from that
    // labelled-by relation, since on Linux Qt names a combo box by its value.
    for (const TControlDesign& d : ControlDesigns()) {
        UpdateAccessibleName(d.Id, ToQt(d.Text));
        if (d.NamedBy != TControl::None && d.Kind != TControlKind::Label)
            static_cast<QLabel*>(Widget(d.NamedBy))->setBuddy(Widget(d.Id));
    }

    auto as = [this]<typename W>(W*& field, TControl control) {
        field = static_cast<W*>(Widget(control));
    };
    as(Label1, TControl::Label1);
    as(Label2, TControl::Label2);
    as(Label3, TControl::Label3);
    as(Label4, TControl::Label4);
    as(Label5, TControl::Label5);
    as(Label6, TControl::Label6);
    as(lbPSent, TControl::lbPSent);
    as(lbPLost, TControl::lbPLost);
    as(lbPReply, TControl::lbPReply);
    as(lbPLoss, TControl::lbPLoss);
    as(lbXDelay, TControl::lbXDelay);
    as(lbNDelay, TControl::lbNDelay);
    as(Label7, TControl::Label7);
    as(lbADelay, TControl::lbADelay);
    as(Label8, TControl::Label8);
    as(lbAddress, TControl::lbAddress);
    as(cbAddress, TControl::cbAddress);
    as(btnPing, TControl::btnPing);
    as(btStop, TControl::btStop);
    as(btExit, TControl::btExit);
    as(Label9, TControl::Label9);
    as(cbNPings, TControl::cbNPings);
    as(cbTOut, TControl::cbTOut);
    as(Label10, TControl::Label10);
    as(Label11, TControl::Label11);
    as(cbContin, TControl::cbContin);
    as(Label12, TControl::Label12);
    as(sbStat, TControl::sbStat);
    as(Button1, TControl::Button1);

    std::vector<const TControlDesign*> tabOrder;
    for (const TControlDesign& d : ControlDesigns()) {
        if (d.TabOrder >= 0)
            tabOrder.push_back(&d);
    }
    std::sort(tabOrder.begin(), tabOrder.end(),
              [](auto* a, auto* b) { return a->TabOrder < b->TabOrder; });
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(Widget(tabOrder[i - 1]->Id), Widget(tabOrder[i]->Id));
    // The focus starts in the first control of the tab order.
    Widget(tabOrder.front()->Id)->setFocus(Qt::OtherFocusReason);
}

void TTfrmPing::WireEvents() {
    for (TControl control : {TControl::btnPing, TControl::btStop, TControl::btExit,
                             TControl::Button1, TControl::cbContin}) {
        connect(static_cast<QAbstractButton*>(Widget(control)), &QAbstractButton::clicked, this,
                [this, control] { controller_.Click(control); });
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus that leaves for another window (a message box, a combo
        // box's list) or leaves the application is no exit from a control.
        if (now && now->window() == this)
            controller_.FocusMoved(ControlOf(now));
    });
    qApp->installEventFilter(this);
}

TControl TTfrmPing::ControlOf(const QWidget* widget) const {
    for (const QWidget* w = widget; w && w != this; w = w->parentWidget()) {
        const auto found = std::find(widgets_.begin(), widgets_.end(), w);
        if (found != widgets_.end())
            return static_cast<TControl>(found - widgets_.begin());
    }
    return TControl::None;
}

QComboBox* TTfrmPing::Box(TControl control) const {
    return static_cast<QComboBox*>(Widget(control));
}

void TTfrmPing::SetText(TControl control, const std::string& text) {
    // Outcomes come far faster than frames: laying out a label's text, or
    // announcing a new name to screen readers, that the screen never shows
    // would cost more than the exchange itself. Both wait for the frame.
    // The status line's text is only stored until it is painted, which
    // waits for the frame anyway, so it holds the last outcome's text at
    // once.
    if (controller_.Running()) {
        if (control == TControl::sbStat)
            sbStat->KeepSimpleText(text);
        if (pendingTexts_.Put(control, text))
            ScheduleFrame();
        return;
    }
    ApplyPendingTexts();
    ApplyText(control, text);
}

void TTfrmPing::ApplyPendingTexts() {
    pendingTexts_.Take(
        [this](TControl control, const std::string& text) { ApplyText(control, text); });
}

void TTfrmPing::ScheduleFrame() {
    if (frameTimer_.isActive())
        return;
    const qint64 leftNs = kFrameNs - (frameClock_.nsecsElapsed() - lastFrameNs_);
    frameTimer_.start(leftNs > 0 ? static_cast<int>(leftNs / 1'000'000 + 1) : 0);
}

void TTfrmPing::ApplyText(TControl control, const std::string& text) {
    if (control == TControl::sbStat) {
        sbStat->SetSimpleText(text);
        return;
    }
    auto* label = static_cast<QLabel*>(Widget(control));
    if (control == TControl::lbAddress) {
        // The label grows with its text: an address too wide for its row
        // would run into the caption beside it.
        const TShownAddress shown = ShowAddress(
            text, RoomOf(control), [label](const std::string& t) { return TextReach(*label, t); },
            "\u2026");
        label->setText(QString::fromStdString(shown.Text));
        label->setToolTip(QString::fromStdString(shown.ToolTip));
    } else {
        label->setText(QString::fromStdString(text));
    }
    label->adjustSize();
    UpdateAccessibleName(control, QString::fromStdString(text));
}

void TTfrmPing::UpdateAccessibleName(TControl control, const QString& value) {
    const TControlDesign& d = DesignOf(control);
    if (d.NamedBy == TControl::None) {
        if (d.Kind == TControlKind::Label)
            Widget(control)->setAccessibleName(value);
        return;
    }
    QString name = ToQt(DesignOf(d.NamedBy).Text);
    if (d.Kind == TControlKind::Label)
        name += ' ' + value;
    Widget(control)->setAccessibleName(name);
}

std::string TTfrmPing::Text(TControl control) const {
    return Box(control)->currentText().toStdString();
}

bool TTfrmPing::Checked(TControl control) const {
    return static_cast<QCheckBox*>(Widget(control))->isChecked();
}

void TTfrmPing::SetEnabled(TControl control, bool enabled) {
    // A run that has ended shows its final texts at once.
    if (!controller_.Running())
        ApplyPendingTexts();
    Widget(control)->setEnabled(enabled);
}

void TTfrmPing::SetDefaultFrame(TControl button, bool shown) {
    static_cast<QPushButton*>(Widget(button))->setDefault(shown);
}

int TTfrmPing::IndexOfItem(TControl box, const std::string& text) const {
    return Box(box)->findText(QString::fromStdString(text), Qt::MatchFixedString);
}

void TTfrmPing::AddItem(TControl box, const std::string& text) {
    Box(box)->addItem(QString::fromStdString(text));
}

void TTfrmPing::FocusWindow() {
    setFocus(Qt::OtherFocusReason);
}

void TTfrmPing::FocusControl(TControl control) {
    Widget(control)->setFocus(Qt::OtherFocusReason);
}

bool TTfrmPing::event(QEvent* event) {
    // The window system tells the frame around the window only once the
    // window exists, or only once it shows: with the frame known the window
    // is kept on its screen again, once, from where it stands.
    const auto type = event->type();
    if (!frameKept_ && (type == QEvent::Show || type == QEvent::Move) &&
        frameGeometry() != geometry()) {
        frameKept_ = true;
        KeepFrameOnScreen({pos().x(), pos().y()});
    }
    // Qt asks for a repaint with one UpdateRequest and asks again only once
    // that has been served; holding it back keeps the dirty regions, which
    // the frame timer then paints in one go.
    if (type == QEvent::UpdateRequest && controller_.Running()) {
        const qint64 now = frameClock_.nsecsElapsed();
        const qint64 leftNs = kFrameNs - (now - lastFrameNs_);
        if (!frameDue_ && leftNs > 0) {
            if (!frameTimer_.isActive())
                frameTimer_.start(static_cast<int>(leftNs / 1'000'000 + 1));
            return true;
        }
        frameDue_ = false;
        lastFrameNs_ = now;
        ApplyPendingTexts();
    }
    return QWidget::event(event);
}

void TTfrmPing::KeepFrameOnScreen(TScreenPoint wanted) {
    auto area = [](const QRect& r) {
        return TScreenRect{r.left(), r.top(), r.width(), r.height()};
    };
    std::vector<TScreenArea> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back({area(screen->geometry()), area(screen->availableGeometry())});
    // Before the window system has told the frame, the window alone.
    const QSize frame = frameGeometry().size();
    const TScreenPoint at = KeepOnScreen(wanted, frame.width(), frame.height(), screens);
    move(at.X, at.Y);
}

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
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const int code = key->key();
    TKeyStroke stroke;
    if (code == Qt::Key_Return || code == Qt::Key_Enter)
        stroke.Kind = TKeyStroke::Enter;
    else if (code >= Qt::Key_A && code <= Qt::Key_Z)
        stroke = {TKeyStroke::LetterKey, static_cast<char>('A' + (code - Qt::Key_A))};
    else
        return false;
    stroke.Shift = modifiers & Qt::ShiftModifier;
    stroke.Ctrl = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    stroke.Alt = modifiers & Qt::AltModifier;

    // A key reaches the focused control even where Qt reported no focus
    // change (the window was not active).
    controller_.FocusMoved(ControlOf(focusWidget()));
    const TControl target = controller_.KeyTarget(stroke);
    const TKeyEffect effect = KeyEffect(stroke, target);
    if (effect == TKeyEffect::PassOn)
        return false;
    if (effect == TKeyEffect::Swallow)
        return !shortcutOverride;
    if (shortcutOverride) {
        // Claim the key so that no shortcut of Qt's acts on it (a button's
        // own mnemonic would click as well); the key press follows.
        key->accept();
        return true;
    }
    if (effect == TKeyEffect::Refuse)
        QApplication::beep();
    else
        static_cast<QPushButton*>(Widget(target))->click();
    return true;
}

void TTfrmPing::closeEvent(QCloseEvent* event) {
    event->ignore();
    controller_.CloseRequested();
}

} // namespace vandrel
