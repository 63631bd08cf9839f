#include "PingController.h"

#include "About.h"
#include "SysUtils.h"

namespace vandrel {

namespace {

bool IsButton(TControl control) {
    return control != TControl::None && DesignOf(control).Kind == TControlKind::Button;
}

} // namespace

TPingController::TPingController(TShell& shell, IFormView& view, ISocketApi* api)
    : shell_(shell), view_(view), icmp_(std::make_unique<TIdIcmpClient>(nullptr, api)) {
    ICMP = icmp_.get();
    ICMP->ReceiveTimeout = 1000;
    ICMP->OnReply = [this](TComponent* sender, const TReplyStatus& status) {
        ICMPReply(sender, status);
    };
    ICMP->WaitServer = [this] { return ServeWait(); };
    enabled_.fill(true);
    for (const TControlDesign& design : ControlDesigns())
        texts_[Index(design.Id)] = std::string(design.Text);
}

TPingController::~TPingController() = default;

void TPingController::Start() {
    ResetParameters();
    StopRequested_ = true;
    SetControlEnabled(TControl::btStop, false);
    SetControlEnabled(TControl::btnPing, true);
    SetText(TControl::sbStat, " Ready....");
    UpdateDefaultButtons();
}

void TPingController::Click(TControl control) {
    void (TPingController::*handler)() = nullptr;
    switch (control) {
    case TControl::btnPing:
        handler = &TPingController::btnPingClick;
        break;
    case TControl::btStop:
        handler = &TPingController::btStopClick;
        break;
    case TControl::btExit:
        handler = &TPingController::btExitClick;
        break;
    case TControl::Button1:
        handler = &TPingController::Button1Click;
        break;
    case TControl::cbContin:
        handler = &TPingController::cbContinClick;
        break;
    default:
        return;
    }
    // A disabled control takes no input, whatever a toolkit let through.
    if (!Enabled(control))
        return;
    // A run inside the exchange, or a modal box holding its wait open
    // (and its delay with it), would not be what the user asked for: both
    // come once the exchange is over, where every other input does too.
    if (waiting_ && (control == TControl::btnPing || control == TControl::Button1)) {
        heldClicks_.push_back(control);
        return;
    }
    shell_.Guarded([&] { (this->*handler)(); });
}

void TPingController::FocusMoved(TControl control) {
    if (control == focused_)
        return;
    const TControl left = focused_;
    focused_ = control;
    UpdateDefaultButtons();
    RunExitHandler(left);
}

void TPingController::CloseRequested() {
    closeRequested_ = true;
    // The exchange under way is abandoned; the main loop ends once control
    // is back in it.
    if (Running())
        shell_.Guarded([this] { btStopClick(); });
    shell_.Host().Terminate();
}

// Stop and a close request take effect here, within a slice of the wait;
// the exchange is then abandoned and nothing of it counted.
bool TPingController::ServeWait() {
    waiting_ = true;
    try {
        shell_.Host().ProcessMessages();
    } catch (...) {
        waiting_ = false;
        throw;
    }
    waiting_ = false;
    return !StopRequested_;
}

void TPingController::ReplayHeldClicks() {
    std::vector<TControl> held;
    held.swap(heldClicks_);
    for (TControl control : held)
        Click(control);
}

// The run took the focus from the control that had it: it gets it back, so
// that a typo in the host can be mended at once. Focus that the user moved
// during the run stays where it is.
void TPingController::RestoreRunFocus(TControl control) {
    if (control == TControl::None || !Enabled(control) || focused_ != TControl::None)
        return;
    view_.FocusControl(control);
    FocusMoved(control);
}

void TPingController::RunExitHandler(TControl control) {
    void (TPingController::*handler)() = nullptr;
    switch (control) {
    case TControl::cbAddress:
        handler = &TPingController::cbAddressExit;
        break;
    case TControl::cbNPings:
        handler = &TPingController::cbNPingsExit;
        break;
    case TControl::cbTOut:
        handler = &TPingController::cbTOutExit;
        break;
    case TControl::cbContin:
        handler = &TPingController::cbContinExit;
        break;
    default:
        return;
    }
    shell_.Guarded([&] { (this->*handler)(); });
}

TControl TPingController::KeyTarget(const TKeyStroke& key) const {
    const bool focusOnButton = IsButton(focused_);
    if (key.Kind == TKeyStroke::Enter) {
        if (key.Shift || key.Ctrl || key.Alt)
            return TControl::None;
        if (focusOnButton && Enabled(focused_))
            return focused_;
        for (TControl button : kDefaultButtons) {
            if (Enabled(button))
                return button;
        }
        return TControl::None;
    }
    if (key.Kind != TKeyStroke::LetterKey || key.Ctrl)
        return TControl::None;
    // Alt+letter anywhere; the letter alone where typing means nothing.
    const bool plain = !key.Alt && (focusOnButton || focused_ == TControl::cbContin);
    if (!key.Alt && !plain)
        return TControl::None;
    const char letter = static_cast<char>(key.Letter & ~0x20); // upper case
    for (TControl button : kDefaultButtons) {
        if (AccessKeyOf(DesignOf(button).Text) == letter)
            return Enabled(button) ? button : TControl::None;
    }
    return TControl::None;
}

// All four buttons are default buttons: the frame marks the one that Enter
// presses when the focus is on a button, and every enabled one otherwise.
void TPingController::UpdateDefaultButtons() {
    const bool focusOnButton = IsButton(focused_);
    for (TControl button : kDefaultButtons) {
        const bool framed = Enabled(button) && (!focusOnButton || button == focused_);
        if (framed != framed_[Index(button)]) {
            framed_[Index(button)] = framed;
            view_.SetDefaultFrame(button, framed);
        }
    }
}

void TPingController::SetControlEnabled(TControl control, bool enabled) {
    if (!enabled && Enabled(control) && focused_ == control) {
        // The window itself takes the focus, so Enter reaches the default
        // buttons rather than the next control.
        view_.FocusWindow();
        FocusMoved(TControl::None);
    }
    if (enabled_[Index(control)] != enabled) {
        enabled_[Index(control)] = enabled;
        view_.SetEnabled(control, enabled);
    }
    UpdateDefaultButtons();
}

void TPingController::SetText(TControl control, const std::string& text) {
    // Assigning the text already shown changes nothing.
    std::string& shown = texts_[Index(control)];
    if (shown == text)
        return;
    shown = text;
    view_.SetText(control, text);
}

void TPingController::ResetParameters() {
    Stats_ = TRunStatistics{};
}

void TPingController::btnPingClick() {
    const TControl focus = focused_;
    ResetParameters();
    TimeOutMs_ = StrToInt(view_.Text(TControl::cbTOut));
    PingCount_ = StrToInt(view_.Text(TControl::cbNPings));
    ContinuousMode_ = view_.Checked(TControl::cbContin);
    separator_ = shell_.Host().DecimalSeparator();

    // cbContin goes before cbNPings, so its exit event cannot re-enable the
    // count.
    for (TControl control : {TControl::cbAddress, TControl::cbContin, TControl::cbNPings,
                             TControl::cbTOut, TControl::btExit, TControl::btnPing})
        SetControlEnabled(control, false);
    SetControlEnabled(TControl::btStop, true);
    StopRequested_ = false;
    ICMP->OnReply = [this](TComponent* sender, const TReplyStatus& status) {
        ICMPReply(sender, status);
    };
    ICMP->ReceiveTimeout = TimeOutMs_;

    try {
        ICMP->Host = view_.Text(TControl::cbAddress);
        SetText(TControl::sbStat, "Pinging....");
        // The running state is on screen before the first lookup and wait.
        view_.ExchangeEnded();
        shell_.Host().ProcessMessages();
        while (!StopRequested_ && (ContinuousMode_ || Stats_.SentCount < PingCount_)) {
            ICMP->PingOnce();
            view_.ExchangeEnded();
            ReplayHeldClicks();
            // Stop, About and every other input take effect here.
            shell_.Host().ProcessMessages();
        }
    } catch (...) {
        // A close request that came while the exchange failed is taken
        // before a box can stand in its way: a window under a modal box
        // takes none. Ping and About pressed then are held, and dropped.
        if (!closeRequested_)
            ServeWait();
        heldClicks_.clear();
        btStopClick();
        RestoreRunFocus(focus);
        // The program is ending: no box for what it no longer waits for.
        if (closeRequested_)
            return;
        throw;
    }
    btStopClick();
    RestoreRunFocus(focus);
}

void TPingController::ICMPReply(TComponent*, const TReplyStatus& AReplyStatus) {
    CountOutcome(Stats_, AReplyStatus.ReceivedBytes, AReplyStatus.RoundTripMs);
    SetText(TControl::lbAddress, AReplyStatus.SourceAddress);
    SetText(TControl::sbStat,
            StatusText(AReplyStatus.Outcome, AReplyStatus.Ttl, AReplyStatus.RoundTripMs));

    SetText(TControl::lbPSent, IntToStr(Stats_.SentCount));
    SetText(TControl::lbPReply, IntToStr(Stats_.ReplyCount));
    SetText(TControl::lbPLost, IntToStr(Stats_.LostCount));
    SetText(TControl::lbXDelay, MaxDelayText(Stats_.MaxDelay));
    SetText(TControl::lbADelay, AvgDelayText(Stats_.AvgDelay));
    SetText(TControl::lbNDelay, MinDelayText(Stats_.MinDelay));
    // A locale change during a run applies from the next run on.
    const std::string separator = Running() ? separator_ : shell_.Host().DecimalSeparator();
    SetText(TControl::lbPLoss, LossText(Stats_.LossPercent, separator));
}

void TPingController::btStopClick() {
    StopRequested_ = true;
    SetControlEnabled(TControl::btStop, false);
    SetControlEnabled(TControl::btnPing, true);
    SetText(TControl::sbStat, " Ready....");
    SetControlEnabled(TControl::cbAddress, true);
    SetControlEnabled(TControl::cbContin, true);
    SetControlEnabled(TControl::cbNPings, !view_.Checked(TControl::cbContin));
    SetControlEnabled(TControl::cbTOut, true);
    SetControlEnabled(TControl::btExit, true);
}

void TPingController::btExitClick() {
    shell_.Host().Terminate();
}

void TPingController::AddToListIfMissing(TControl box) {
    const std::string text = view_.Text(box);
    if (view_.IndexOfItem(box, text) < 0)
        view_.AddItem(box, text);
}

void TPingController::cbAddressExit() {
    AddToListIfMissing(TControl::cbAddress);
}
void TPingController::cbNPingsExit() {
    AddToListIfMissing(TControl::cbNPings);
}
void TPingController::cbTOutExit() {
    AddToListIfMissing(TControl::cbTOut);
}

void TPingController::cbContinExit() {
    SetControlEnabled(TControl::cbNPings, !view_.Checked(TControl::cbContin));
}
void TPingController::cbContinClick() {
    SetControlEnabled(TControl::cbNPings, !view_.Checked(TControl::cbContin));
}

void TPingController::Button1Click() {
    IApplicationHost& host = shell_.Host();
    host.NormalizeTopMosts();
    host.MessageBox(AboutText, AboutCaption, TMessageIcon::None);
    host.RestoreTopMosts();
}

} // namespace vandrel
