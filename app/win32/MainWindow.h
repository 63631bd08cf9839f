#pragma once

// The window on Win32: the design's controls as the system's own child
// windows under one plain window procedure, their events passed to the
// shared controller, and what the controller asks carried out on them.

#include "AccessibleNames.h"
#include "Application.h"
#include "PendingTexts.h"
#include "PingController.h"
#include "ViewRules.h"
#include "Win32.h"

#include <array>
#include <memory>
#include <string>

namespace vandrel::win32 {

class TMainWindow : private IFormView, public IMessageFilter {
public:
    // api: the operating-system seam for the echo component; names: where
    // the controls' names for screen readers go. Null means the system's.
    explicit TMainWindow(TWin32Application& application, ISocketApi* api = nullptr,
                         IAccessibleNames* names = nullptr);
    ~TMainWindow() override;

    TMainWindow(const TMainWindow&) = delete;
    TMainWindow& operator=(const TMainWindow&) = delete;

    void Show();

    HWND Handle() const { return window_; }
    HWND ControlWindow(TControl control) const { return controls_[Index(control)]; }
    TPingController& Controller() { return controller_; }
    // The screen density the window was laid out for.
    int Dpi() const { return dpi_; }

    // The control that window is or lies in; None for the main window and
    // for windows outside it.
    TControl ControlOf(HWND window) const;

    // IMessageFilter
    bool PreTranslate(MSG& msg) override;
    void AfterDispatch() override;

private:
    static int Index(TControl control) { return static_cast<int>(control); }
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // IFormView
    void SetText(TControl control, const std::string& text) override;
    std::string Text(TControl control) const override;
    bool Checked(TControl control) const override;
    void SetEnabled(TControl control, bool enabled) override;
    void SetDefaultFrame(TControl button, bool shown) override;
    int IndexOfItem(TControl box, const std::string& text) const override;
    void AddItem(TControl box, const std::string& text) override;
    void FocusWindow() override;
    void FocusControl(TControl control) override;
    void ExchangeEnded() override;

    // Destroys the window and its fonts and drops every name set for it.
    void Release();
    void CreateMainWindow();
    void CreateControls();
    // Sizes a label to its text in its own font.
    void FitLabel(TControl label);
    // The IP Address value: shortened to the room its row leaves it, with
    // the whole address as its tooltip where it is.
    void ShowAddressText(const std::string& address);
    // Names for screen readers: a box or the check box by the caption
    // beside it, a result by its caption and its whole value, the status
    // bar by its text. Buttons and captions are named by the system from
    // their texts.
    void NameForReaders(TControl control, const std::string& value);
    void ApplyText(TControl control, const std::string& text);
    void ApplyPendingTexts();
    bool HandleKey(const MSG& msg);
    void ReportFocus();

    TWin32Application& application_;
    std::unique_ptr<IAccessibleNames> ownNames_;
    IAccessibleNames* names_;
    HWND window_ = nullptr;
    int dpi_ = kDesignDpi;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    std::array<HWND, kControlCount> controls_{};
    // The address label's tooltip, with a tool only while the label shows
    // less than the whole address; and the ellipsis the label can show.
    HWND toolTip_ = nullptr;
    bool addressTip_ = false;
    std::string ellipsis_ = "...";
    // The control that had the focus when the window was last deactivated,
    // given back to it when the window is activated again.
    HWND savedFocus_ = nullptr;
    // Texts set during a run wait for the end of their exchange or for the
    // frame's timer, whichever finds a frame due first.
    TPendingTexts pendingTexts_;
    TPingController controller_;
};

} // namespace vandrel::win32
