#pragma once

// The window's behaviour without a toolkit: the run state and its
// handlers, the send loop, the counting and every text, the default
// buttons and the keys that press them. A view creates the controls from
// the design, passes their events here and carries out what it is asked.

#include "Design.h"
#include "FormView.h"
#include "IdIcmpClient.h"
#include "PingStatistics.h"
#include "Shell.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vandrel {

struct TKeyStroke {
    enum TKind { Enter, LetterKey, Other } Kind = Other;
    char Letter = 0; // A to Z for a letter key, either case
    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
};

class TPingController {
public:
    // api: the operating-system seam for the echo component; null means
    // the platform's own.
    TPingController(TShell& shell, IFormView& view, ISocketApi* api = nullptr);
    ~TPingController();

    TPingController(const TPingController&) = delete;
    TPingController& operator=(const TPingController&) = delete;

    // Sets the start state: the figures reset, Stop disabled, the status
    // text, the default-button frames. The view calls it once its controls
    // exist; the focus is then taken to be in the address box.
    void Start();

    // Events from the view, each run under the shell's exception guard.
    // Click: a button, or the check box after its state changed.
    void Click(TControl control);
    // The keyboard focus moved to control (None: the window or elsewhere
    // in it); the control that had it gets its exit event.
    void FocusMoved(TControl control);
    // The user asked to close the window: a run ends as Stop ends it, then
    // the program.
    void CloseRequested();

    // The button that the key presses, or None. Enter goes to the focused
    // button, else to the first enabled default button; Alt+letter, or the
    // letter alone on a button or the check box, to the button of that
    // access key. Shift plays no part in access keys; Ctrl blocks them.
    TControl KeyTarget(const TKeyStroke& key) const;

    // Handlers.
    void btnPingClick();
    void ICMPReply(TComponent* ASender, const TReplyStatus& AReplyStatus);
    void btStopClick();
    void btExitClick();
    void cbAddressExit();
    void cbNPingsExit();
    void cbTOutExit();
    void cbContinExit();
    void ResetParameters();
    void cbContinClick();
    void Button1Click();

    // Disables or enables a control. Disabling the control that holds the
    // keyboard focus first gives the focus to the window, which runs that
    // control's exit event.
    void SetControlEnabled(TControl control, bool enabled);

    bool Enabled(TControl control) const { return enabled_[Index(control)]; }
    TControl Focused() const { return focused_; }
    // The text last set on a label or the status bar.
    const std::string& TextOf(TControl control) const { return texts_[Index(control)]; }
    // A run is going: from the start of the send loop until Stop.
    bool Running() const { return !StopRequested_; }

    TIdIcmpClient* ICMP = nullptr;

    // The run state, for reading.
    const TRunStatistics& Statistics() const { return Stats_; }
    std::int32_t TimeOutMs() const { return TimeOutMs_; }
    std::int32_t PingCount() const { return PingCount_; }
    bool StopRequested() const { return StopRequested_; }
    bool ContinuousMode() const { return ContinuousMode_; }

private:
    static int Index(TControl control) { return static_cast<int>(control); }
    void SetText(TControl control, const std::string& text);
    void RunExitHandler(TControl control);
    void UpdateDefaultButtons();
    void AddToListIfMissing(TControl box);
    bool ServeWait();
    void ReplayHeldClicks();
    void RestoreRunFocus(TControl control);

    TShell& shell_;
    IFormView& view_;
    std::unique_ptr<TIdIcmpClient> icmp_;
    std::array<bool, kControlCount> enabled_;
    std::array<bool, kControlCount> framed_{};
    std::array<std::string, kControlCount> texts_;
    TControl focused_ = TControl::cbAddress;

    TRunStatistics Stats_;
    std::int32_t TimeOutMs_ = 0;
    std::int32_t PingCount_ = 0;
    // One window per process, so these stand for the program's two flags.
    bool StopRequested_ = true;
    bool ContinuousMode_ = false;
    // Serving the window while an exchange waits; Ping and About pressed
    // then are held until the exchange has ended, in the order pressed.
    bool waiting_ = false;
    // The user asked to close the window; the program is ending.
    bool closeRequested_ = false;
    std::vector<TControl> heldClicks_;
    // The locale's decimal separator, read once per run.
    std::string separator_ = ".";
};

} // namespace vandrel
