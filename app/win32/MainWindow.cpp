#include "MainWindow.h"

#include "ScreenPlace.h"
#include "ShownAddress.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vandrel::win32 {

namespace {

constexpr char kWindowClass[] = "TfrmPing";
// The main window: a caption and a fixed frame, no system menu (so no icon
// and no buttons in the caption), not resizable.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;
// Control identifiers: this plus the control's design number.
constexpr int kFirstId = 100;
// The timer that shows the texts of a run when their frame is due.
constexpr UINT_PTR kFrameTimer = 1;

HINSTANCE Instance() {
    return GetModuleHandleA(nullptr);
}

void RegisterWindowClass(WNDPROC procedure) {
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    if (GetClassInfoExA(Instance(), kWindowClass, &cls))
        return;
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = procedure;
    cls.hInstance = Instance();
    cls.hIcon = LoadIconA(Instance(), "MAINICON");
    cls.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    cls.lpszClassName = kWindowClass;
    if (!RegisterClassExA(&cls))
        throw std::runtime_error("The window class could not be registered");
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

HFONT DesignFont(int dpi, bool bold) {
    const TFormDesign& form = FormDesign();
    LOGFONTA lf{};
    lf.lfHeight = DesignFontHeight(dpi);
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    const std::size_t n = std::min(form.FontName.size(), sizeof lf.lfFaceName - 1);
    form.FontName.copy(lf.lfFaceName, n);
    return CreateFontIndirectA(&lf);
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int n = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

// Texts of the address label are addresses: ASCII, the same bytes in UTF-8
// and in any code page, and so read as UTF-8 alongside the ellipsis.
std::wstring Wide(const std::string& utf8) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::wstring WindowTextW(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

// The size text takes in the font selected into dc, as a label is sized.
SIZE TextExtent(HDC dc, const std::wstring& text) {
    RECT extent{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
    return {extent.right - extent.left, extent.bottom - extent.top};
}

// U+2026 where the font selected into dc has a glyph for it, else three
// dots. The label takes its text through the wide functions, so the
// window's code page does not stand in the way; the font might.
std::string EllipsisFor(HDC dc) {
    WORD glyph = 0xFFFF;
    const DWORD found = GetGlyphIndicesW(dc, L"\u2026", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
    return found == 1 && glyph != 0xFFFF ? "\u2026" : "...";
}

// The monitor that holds p, or the one nearest to it, as the system sees it;
// none where it cannot tell.
std::vector<TScreenArea> MonitorAt(TScreenPoint p) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR monitor = MonitorFromPoint(POINT{p.X, p.Y}, MONITOR_DEFAULTTONEAREST);
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return {};
    auto area = [](const RECT& r) {
        return TScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    };
    return {{area(info.rcMonitor), area(info.rcWork)}};
}

bool KeyDown(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

bool IsBox(TControl control) {
    if (control == TControl::None)
        return false;
    const TControlKind kind = DesignOf(control).Kind;
    return kind == TControlKind::EditCombo || kind == TControlKind::PickCombo;
}

} // namespace

TMainWindow::TMainWindow(TWin32Application& application, ISocketApi* api, IAccessibleNames* names)
    : application_(application), ownNames_(names ? nullptr : SystemAccessibleNames()),
      names_(names ? names : ownNames_.get()), controller_(application.Shell(), *this, api) {
    dpi_ = ScreenDpi();
    font_ = DesignFont(dpi_, false);
    boldFont_ = DesignFont(dpi_, true);
    try {
        CreateMainWindow();
        CreateControls();
        application_.SetMainWindow(window_, this);
        controller_.Start();
    } catch (...) {
        // No window may outlive this object with a pointer to it: the error
        // box that follows runs a message loop of its own.
        Release();
        throw;
    }
}

TMainWindow::~TMainWindow() {
    Release();
}

void TMainWindow::Release() {
    application_.SetMainWindow(nullptr, nullptr);
    for (const TControlDesign& d : ControlDesigns()) {
        HWND control = ControlWindow(d.Id);
        if (!control)
            continue;
        names_->Clear(control);
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (d.Kind == TControlKind::EditCombo && GetComboBoxInfo(control, &info) && info.hwndItem)
            names_->Clear(info.hwndItem);
    }
    if (toolTip_)
        DestroyWindow(toolTip_);
    toolTip_ = nullptr;
    addressTip_ = false;
    if (window_) {
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_); // and its controls with it
    }
    window_ = nullptr;
    controls_.fill(nullptr);
    if (font_)
        DeleteObject(font_);
    if (boldFont_)
        DeleteObject(boldFont_);
    font_ = boldFont_ = nullptr;
}

void TMainWindow::CreateMainWindow() {
    RegisterWindowClass(&TMainWindow::WindowProc);
    const TFormDesign& form = FormDesign();
    const TBounds client = ScaledClient(dpi_);
    RECT frame{0, 0, client.Width, client.Height};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // The whole frame on the monitor's work area, clear of the task bar.
    const TScreenPoint design{form.Left, form.Top};
    const TScreenPoint at = KeepOnScreen(design, width, height, MonitorAt(design));
    std::string caption(form.Caption);
    window_ = CreateWindowExA(kWindowExStyle, kWindowClass, caption.c_str(), kWindowStyle, at.X,
                              at.Y, width, height, nullptr, nullptr, Instance(), this);
    if (!window_)
        throw std::runtime_error("The window could not be created");
}

void TMainWindow::CreateControls() {
    const int itemHeight = DesignItemHeight(dpi_);
    for (const TControlDesign& d : ControlDesigns()) {
        const TBounds b = ScaledBounds(d, dpi_);
        const char* cls = nullptr;
        DWORD style = WS_CHILD | WS_VISIBLE;
        std::string text(d.Text);
        HFONT font = font_;
        switch (d.Kind) {
        case TControlKind::Label:
            cls = "STATIC";
            style |= SS_LEFT | SS_NOPREFIX;
            // A static lets the mouse through to the window unless it
            // notifies; the address's tooltip needs it to stop there.
            if (d.Id == TControl::lbAddress)
                style |= SS_NOTIFY;
            font = boldFont_;
            break;
        case TControlKind::EditCombo:
            cls = "COMBOBOX";
            style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
            break;
        case TControlKind::PickCombo:
            cls = "COMBOBOX";
            style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
            text.clear();
            break;
        case TControlKind::Button:
            cls = "BUTTON";
            style |= BS_PUSHBUTTON | WS_TABSTOP;
            break;
        case TControlKind::CheckBox:
            cls = "BUTTON";
            style |= BS_AUTOCHECKBOX | WS_TABSTOP;
            break;
        case TControlKind::StatusBar:
            cls = STATUSCLASSNAMEA;
            // Where the design puts it, not where the bar would put itself.
            style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
            text.clear();
            break;
        }
        HWND control =
            CreateWindowExA(0, cls, text.c_str(), style, b.Left, b.Top, b.Width, b.Height, window_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + Index(d.Id))),
                            Instance(), nullptr);
        if (!control)
            throw std::runtime_error("The control " + std::string(d.Name) +
                                     " could not be created");
        controls_[Index(d.Id)] = control;
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

        switch (d.Kind) {
        case TControlKind::Label:
            FitLabel(d.Id);
            break;
        case TControlKind::EditCombo:
        case TControlKind::PickCombo: {
            for (std::string_view item : d.Items)
                SendMessageA(control, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(std::string(item).c_str()));
            SendMessageA(control, CB_SETITEMHEIGHT, 0, itemHeight);
            SendMessageA(control, CB_SETMINVISIBLE, static_cast<WPARAM>(d.DropDownCount), 0);
            // The field's height follows the font; the window's height is
            // that of the dropped list as well.
            RECT field{};
            GetWindowRect(control, &field);
            SetWindowPos(control, nullptr, 0, 0, b.Width,
                         DroppedComboHeight(field.bottom - field.top, itemHeight, d.DropDownCount),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            if (d.Kind == TControlKind::EditCombo) {
                SendMessageA(control, CB_LIMITTEXT, 0, 0); // no limit
                SetWindowTextA(control, text.c_str());
            } else {
                SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(d.ItemIndex), 0);
            }
            break;
        }
        case TControlKind::StatusBar:
            SendMessageA(control, SB_SIMPLE, TRUE, 0);
            SendMessageA(control, SB_SETTEXTA, SB_SIMPLEID,
                         reinterpret_cast<LPARAM>(std::string(d.Text).c_str()));
            break;
        case TControlKind::Button:
        case TControlKind::CheckBox:
            break;
        }
    }
    for (const TControlDesign& d : ControlDesigns())
        NameForReaders(d.Id, std::string(d.Text));

    HWND address = ControlWindow(TControl::lbAddress);
    HDC dc = GetDC(address);
    HGDIOBJ old = SelectObject(dc, boldFont_);
    ellipsis_ = EllipsisFor(dc);
    SelectObject(dc, old);
    ReleaseDC(address, dc);
    // Owned by no window: under Wine a window that owns a popup can no
    // longer be put always on top, which RestoreTopMosts does. The control
    // puts itself on top when it shows.
    toolTip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                               nullptr, Instance(), nullptr);
    if (!toolTip_)
        throw std::runtime_error("The tooltip of lbAddress could not be created");
    // The focus starts in the first control of the tab order.
    savedFocus_ =
        ControlWindow(NextInTabOrder(TControl::None, false, [](TControl) { return true; }));
}

void TMainWindow::FitLabel(TControl label) {
    HWND control = ControlWindow(label);
    const std::wstring text = WindowTextW(control);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, boldFont_);
    SIZE extent = TextExtent(dc, text);
    if (text.empty()) {
        // An empty caption keeps the height of a line.
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        extent.cy = metrics.tmHeight;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    SetWindowPos(control, nullptr, 0, 0, extent.cx, extent.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainWindow::ShowAddressText(const std::string& address) {
    HWND label = ControlWindow(TControl::lbAddress);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, boldFont_);
    // Measured as FitLabel sizes the label, so that it ends where measured.
    const TShownAddress shown = ShowAddress(
        address, RoomOf(TControl::lbAddress, dpi_),
        [dc](const std::string& text) { return TextExtent(dc, Wide(text)).cx; }, ellipsis_);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowTextW(label, Wide(shown.Text).c_str());

    std::wstring tip = Wide(shown.ToolTip);
    TTTOOLINFOW tool{};
    // A size that versions 5 and 6 of the common controls both take.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.lpszText = tip.data();
    if (shown.ToolTip.empty()) {
        if (addressTip_)
            SendMessageW(toolTip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        addressTip_ = false;
    } else if (addressTip_) {
        SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    } else {
        addressTip_ = SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != 0;
    }
}

void TMainWindow::NameForReaders(TControl control, const std::string& value) {
    const TControlDesign& d = DesignOf(control);
    HWND window = ControlWindow(control);
    if (d.Kind == TControlKind::StatusBar) {
        names_->SetName(window, controller_.TextOf(control));
        return;
    }
    if (d.NamedBy == TControl::None)
        return;
    const std::string caption(DesignOf(d.NamedBy).Text);
    if (d.Kind == TControlKind::Label) {
        names_->SetName(window, caption + " " + value);
        return;
    }
    names_->SetName(window, caption);
    if (d.Kind == TControlKind::EditCombo) {
        // The focus is in the box's edit field while one types.
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (GetComboBoxInfo(window, &info) && info.hwndItem)
            names_->SetName(info.hwndItem, caption);
    }
}

void TMainWindow::Show() {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
}

TControl TMainWindow::ControlOf(HWND window) const {
    for (HWND w = window; w && w != window_; w = GetParent(w)) {
        for (int i = 0; i < kControlCount; ++i) {
            if (controls_[static_cast<std::size_t>(i)] == w)
                return static_cast<TControl>(i);
        }
    }
    return TControl::None;
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* self = static_cast<TMainWindow*>(create->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcA(window, message, wParam, lParam);
    // No exception crosses the system's code: it is shown here.
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& e) {
        self->application_.Shell().HandleException(e);
    } catch (...) {
        self->application_.Shell().ShowException(std::runtime_error("Unknown exception"));
    }
    return 0;
}

LRESULT TMainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        const int index = id - kFirstId;
        if (lParam && index >= 0 && index < kControlCount && code == BN_CLICKED) {
            const auto control = static_cast<TControl>(index);
            const TControlKind kind = DesignOf(control).Kind;
            if (kind == TControlKind::Button || kind == TControlKind::CheckBox)
                controller_.Click(control);
        }
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            // No focus at all: the window itself had it, and a modal box
            // took it away when it disabled the window.
            if (!focus || focus == window_ || IsChild(window_, focus))
                savedFocus_ =
                    ControlOf(focus) == TControl::None ? nullptr : ControlWindow(ControlOf(focus));
        } else if (!HIWORD(wParam)) {
            // As a dialog does: the control that had the focus gets it back.
            HWND target = savedFocus_ && IsWindowEnabled(savedFocus_) ? savedFocus_ : window_;
            SetFocus(target);
        }
        return 0;
    case WM_CLOSE:
        controller_.CloseRequested();
        return 0;
    case WM_TIMER:
        if (wParam != kFrameTimer)
            return DefWindowProcA(window_, message, wParam, lParam);
        ApplyPendingTexts();
        return 0;
    default:
        return DefWindowProcA(window_, message, wParam, lParam);
    }
}

bool TMainWindow::PreTranslate(MSG& msg) {
    bool handled = false;
    application_.Shell().Guarded([&] { handled = HandleKey(msg); });
    return handled;
}

bool TMainWindow::HandleKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN)
        return false;
    if (msg.hwnd != window_ && !IsChild(window_, msg.hwnd))
        return false;
    const TModifiers modifiers{KeyDown(VK_SHIFT), KeyDown(VK_CONTROL), KeyDown(VK_MENU)};
    // A key reaches the focused control even where no change of focus was
    // seen yet.
    ReportFocus();
    const TControl focused = ControlOf(GetFocus());
    const bool dropped =
        IsBox(focused) && SendMessageA(ControlWindow(focused), CB_GETDROPPEDSTATE, 0, 0) != 0;

    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && !modifiers.Ctrl && !modifiers.Alt) {
        const TControl next = NextInTabOrder(focused, modifiers.Shift, [this](TControl c) {
            HWND w = ControlWindow(c);
            return IsWindowEnabled(w) && IsWindowVisible(w);
        });
        if (next != TControl::None) {
            SetFocus(ControlWindow(next));
            if (DesignOf(next).Kind == TControlKind::EditCombo)
                SendMessageA(ControlWindow(next), CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
        }
        return true;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)
        return !dropped; // closes a dropped list, and does nothing else

    const TKeyStroke stroke = KeyStrokeOf(msg.message, msg.wParam, msg.lParam, modifiers);
    if (stroke.Kind == TKeyStroke::Other)
        return false;
    // Enter in a dropped list closes it, taking the chosen item.
    if (stroke.Kind == TKeyStroke::Enter && dropped)
        return false;
    const TControl target = controller_.KeyTarget(stroke);
    if (target == TControl::None) {
        // No default button takes a plain Enter: it does nothing else
        // either.
        return stroke.Kind == TKeyStroke::Enter;
    }
    controller_.Click(target);
    return true;
}

void TMainWindow::ReportFocus() {
    HWND focus = GetFocus();
    // Focus that left for another window (a message box) or left the
    // program is no exit from a control.
    if (!focus || (focus != window_ && !IsChild(window_, focus)))
        return;
    controller_.FocusMoved(ControlOf(focus));
}

void TMainWindow::AfterDispatch() {
    application_.Shell().Guarded([&] { ReportFocus(); });
}

void TMainWindow::SetText(TControl control, const std::string& text) {
    if (controller_.Running()) {
        // Outcomes come far faster than frames: drawing a text that the
        // screen shows for less than a frame would cost more than the
        // exchange itself.
        if (pendingTexts_.Put(control, text)) {
            const auto ms = (pendingTexts_.UntilFrameNs() + 999'999) / 1'000'000;
            SetTimer(window_, kFrameTimer, static_cast<UINT>(std::max<std::int64_t>(ms, 1)),
                     nullptr);
        }
        return;
    }
    ApplyPendingTexts();
    ApplyText(control, text);
}

void TMainWindow::ExchangeEnded() {
    // The timer cannot do this: the queue is peeked empty before it is due,
    // and it would then fire only after the next exchange.
    if (pendingTexts_.TakeIfFrameDue(
            [this](TControl control, const std::string& text) { ApplyText(control, text); }))
        KillTimer(window_, kFrameTimer);
}

void TMainWindow::ApplyPendingTexts() {
    KillTimer(window_, kFrameTimer);
    pendingTexts_.Take(
        [this](TControl control, const std::string& text) { ApplyText(control, text); });
}

void TMainWindow::ApplyText(TControl control, const std::string& text) {
    HWND w = ControlWindow(control);
    if (DesignOf(control).Kind == TControlKind::StatusBar) {
        SendMessageA(w, SB_SETTEXTA, SB_SIMPLEID, reinterpret_cast<LPARAM>(text.c_str()));
        names_->SetName(w, text);
        return;
    }
    if (control == TControl::lbAddress)
        ShowAddressText(text);
    else
        SetWindowTextA(w, text.c_str());
    if (DesignOf(control).Kind == TControlKind::Label)
        FitLabel(control);
    NameForReaders(control, text);
}

std::string TMainWindow::Text(TControl control) const {
    return WindowText(ControlWindow(control));
}

bool TMainWindow::Checked(TControl control) const {
    return SendMessageA(ControlWindow(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TMainWindow::SetEnabled(TControl control, bool enabled) {
    // A run that has ended shows its final texts at once.
    if (!controller_.Running())
        ApplyPendingTexts();
    EnableWindow(ControlWindow(control), enabled ? TRUE : FALSE);
}

void TMainWindow::SetDefaultFrame(TControl button, bool shown) {
    SendMessageA(ControlWindow(button), BM_SETSTYLE,
                 static_cast<WPARAM>(shown ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), TRUE);
}

int TMainWindow::IndexOfItem(TControl box, const std::string& text) const {
    const LRESULT found =
        SendMessageA(ControlWindow(box), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(text.c_str()));
    return found == CB_ERR ? -1 : static_cast<int>(found);
}

void TMainWindow::AddItem(TControl box, const std::string& text) {
    SendMessageA(ControlWindow(box), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TMainWindow::FocusWindow() {
    SetFocus(window_);
}

void TMainWindow::FocusControl(TControl control) {
    SetFocus(ControlWindow(control));
}

} // namespace vandrel::win32
