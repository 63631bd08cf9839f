// The Win32 window's own work with real windows (needs a display: run by
// wine-under-xvfb.sh): controls made from the design at the screen's
// density, labels sized to their text, keys taken before dispatch, focus
// reports, the message loop's quit rule and always-on-top windows. The
// core's rules are tested in tests/form/. VP_EXPECT_DPI in the environment
// names the density the screen is set to (96 when not set).

#include "Application.h"
#include "MainWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vandrel::win32 {
namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What the program's manifest declares.
        SetProcessDPIAware();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        app_ = std::make_unique<TWin32Application>();
        window_ = std::make_unique<TMainWindow>(*app_);
        window_->Show();
        // As the main loop would after showing: the focus starts in the
        // address box.
        SetFocus(Control(TControl::cbAddress));
        window_->AfterDispatch();
    }
    void TearDown() override {
        window_.reset();
        // A quit request left over would end the next test's loop.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    HWND Control(TControl control) const { return window_->ControlWindow(control); }
    HWND Main() const { return window_->Handle(); }

    // Hands a key message to the window as the message loop does; true if
    // the window took it.
    bool Key(UINT message, WPARAM key, LPARAM lParam = 0) {
        HWND focus = GetFocus();
        MSG msg{focus ? focus : Main(), message, key, lParam, 0, {}};
        const bool taken = window_->PreTranslate(msg);
        window_->AfterDispatch();
        return taken;
    }

    TControl FocusedControl() const { return window_->ControlOf(GetFocus()); }
    // A design length at the window's density.
    int S(int length) const { return ScaleToDpi(length, window_->Dpi()); }

    std::unique_ptr<TWin32Application> app_;
    std::unique_ptr<TMainWindow> window_;
};

std::string Text(HWND window) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

LOGFONTA FontOf(HWND window) {
    LOGFONTA lf{};
    auto font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    GetObjectA(font, sizeof lf, &lf);
    return lf;
}

SIZE TextExtent(HWND window) {
    const std::string text = Text(window);
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    RECT r{0, 0, 0, 0};
    DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return {r.right, r.bottom};
}

SIZE SizeOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

bool DefaultFramed(HWND button) {
    return (GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

TEST_F(WindowTest, AFixedFrameWithTheCaptionOnlyAroundTheDesignsClientArea) {
    const char* expected = std::getenv("VP_EXPECT_DPI");
    ASSERT_EQ(expected ? std::atoi(expected) : 96, window_->Dpi());
    const LONG style = GetWindowLongA(Main(), GWL_STYLE);
    EXPECT_EQ(WS_CAPTION, style & WS_CAPTION);
    EXPECT_EQ(0, style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    RECT client{};
    GetClientRect(Main(), &client);
    EXPECT_EQ(S(428), client.right);
    EXPECT_EQ(S(201), client.bottom);
    RECT outer{};
    GetWindowRect(Main(), &outer);
    EXPECT_EQ(300, outer.left);
    EXPECT_EQ(250, outer.top);
    EXPECT_EQ("Vandrel Ping v1.0", Text(Main()));
    EXPECT_EQ(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1),
              GetClassLongPtrA(Main(), GCLP_HBRBACKGROUND));
}

// The whole frame on the monitor's work area: at the design's place where it
// fits there; on a desktop too small for that (VP_EXPECT_MOVED set), moved
// only as far as it must, so that it ends at the work area's edges.
TEST_F(WindowTest, TheWholeFrameLiesOnTheMonitorsWorkArea) {
    RECT outer{};
    GetWindowRect(Main(), &outer);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(Main(), MONITOR_DEFAULTTONULL), &info));
    const RECT& work = info.rcWork;
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom);
    if (std::getenv("VP_EXPECT_MOVED")) {
        EXPECT_EQ(work.right, outer.right);
        EXPECT_EQ(work.bottom, outer.bottom);
    } else {
        EXPECT_EQ(300, outer.left);
        EXPECT_EQ(250, outer.top);
    }
}

TEST_F(WindowTest, EveryControlWhereTheDesignPutsIt) {
    for (const TControlDesign& d : ControlDesigns()) {
        RECT r{};
        GetWindowRect(Control(d.Id), &r);
        MapWindowPoints(nullptr, Main(), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(S(d.Left), r.left) << d.Name;
        EXPECT_EQ(S(d.Top), r.top) << d.Name;
        if (d.Kind == TControlKind::Button || d.Kind == TControlKind::CheckBox ||
            d.Kind == TControlKind::StatusBar) {
            EXPECT_EQ(S(d.Width), r.right - r.left) << d.Name;
            EXPECT_EQ(S(d.Height), r.bottom - r.top) << d.Name;
        }
        if (d.Kind != TControlKind::Label) {
            const LOGFONTA lf = FontOf(Control(d.Id));
            EXPECT_STREQ("MS Sans Serif", lf.lfFaceName) << d.Name;
            EXPECT_EQ(-S(11), lf.lfHeight) << d.Name;
            EXPECT_EQ(FW_NORMAL, lf.lfWeight) << d.Name;
        }
    }
}

TEST_F(WindowTest, LabelsAreBoldAndExactlyAsLargeAsTheirText) {
    for (const TControlDesign& d : ControlDesigns()) {
        if (d.Kind != TControlKind::Label)
            continue;
        HWND label = Control(d.Id);
        const LOGFONTA lf = FontOf(label);
        EXPECT_STREQ("MS Sans Serif", lf.lfFaceName) << d.Name;
        EXPECT_EQ(-S(11), lf.lfHeight) << d.Name;
        EXPECT_EQ(FW_BOLD, lf.lfWeight) << d.Name;
        EXPECT_EQ(std::string(d.Text), Text(label)) << d.Name;
        const SIZE extent = TextExtent(label);
        const SIZE size = SizeOf(label);
        EXPECT_EQ(extent.cx, size.cx) << d.Name;
        EXPECT_EQ(extent.cy, size.cy) << d.Name;
        EXPECT_GT(size.cx, 0) << d.Name;
    }
}

TEST_F(WindowTest, ALabelFollowsEveryChangeOfItsText) {
    HWND address = Control(TControl::lbAddress);
    const LONG zeroWidth = SizeOf(address).cx;
    TReplyStatus reply;
    reply.ReceivedBytes = 72;
    reply.SourceAddress = "192.168.100.200";
    reply.RoundTripMs = 3;
    reply.Ttl = 64;
    window_->Controller().ICMPReply(nullptr, reply);
    EXPECT_EQ("192.168.100.200", Text(address));
    const LONG longWidth = SizeOf(address).cx;
    EXPECT_GT(longWidth, zeroWidth);
    EXPECT_EQ(TextExtent(address).cx, longWidth);
    reply.SourceAddress = "1.2.3.4";
    window_->Controller().ICMPReply(nullptr, reply);
    EXPECT_LT(SizeOf(address).cx, longWidth);
    EXPECT_EQ(TextExtent(address).cx, SizeOf(address).cx);
    EXPECT_EQ(TextExtent(Control(TControl::lbPSent)).cx, SizeOf(Control(TControl::lbPSent)).cx);
}

TEST_F(WindowTest, BoxesWithTheirListsTextsAndItemHeight) {
    HWND address = Control(TControl::cbAddress);
    EXPECT_EQ(CBS_DROPDOWN, GetWindowLongA(address, GWL_STYLE) & 3);
    EXPECT_EQ(9, SendMessageA(address, CB_GETCOUNT, 0, 0));
    EXPECT_EQ("127.0.0.1", Text(address));
    EXPECT_EQ(S(13), SendMessageA(address, CB_GETITEMHEIGHT, 0, 0));
    // No limit of its own on the host text.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(address, &info));
    EXPECT_GE(static_cast<unsigned long>(SendMessageA(info.hwndItem, EM_GETLIMITTEXT, 0, 0)),
              0x7FFFFFFEul);

    HWND count = Control(TControl::cbNPings);
    EXPECT_EQ(CBS_DROPDOWNLIST, GetWindowLongA(count, GWL_STYLE) & 3);
    EXPECT_EQ(10, SendMessageA(count, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(0, SendMessageA(count, CB_GETCURSEL, 0, 0));
    HWND timeOut = Control(TControl::cbTOut);
    EXPECT_EQ(7, SendMessageA(timeOut, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(1, SendMessageA(timeOut, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(S(13), SendMessageA(timeOut, CB_GETITEMHEIGHT, 0, 0));
}

TEST_F(WindowTest, ADroppedListShowsTheDesignsCountOfItems) {
    for (TControl box : {TControl::cbAddress, TControl::cbNPings, TControl::cbTOut}) {
        HWND combo = Control(box);
        SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
        ASSERT_TRUE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0)) << DesignOf(box).Name;
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(combo, &info));
        RECT list{};
        GetClientRect(info.hwndList, &list);
        const auto itemHeight = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
        // As many as there are, up to DropDownCount.
        const auto items = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
        EXPECT_EQ(std::min(DesignOf(box).DropDownCount, items), list.bottom / itemHeight)
            << DesignOf(box).Name;
        SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
    }
}

TEST_F(WindowTest, TheStatusBarIsInSimpleModeWithTheReadyText) {
    HWND bar = Control(TControl::sbStat);
    EXPECT_TRUE(SendMessageA(bar, SB_ISSIMPLE, 0, 0));
    char text[64] = {};
    SendMessageA(bar, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(" Ready....", text);
}

TEST_F(WindowTest, TheCheckBoxKeepsItsOwnCaption) {
    HWND box = Control(TControl::cbContin);
    EXPECT_EQ(BS_AUTOCHECKBOX, GetWindowLongA(box, GWL_STYLE) & BS_TYPEMASK);
    EXPECT_EQ("cbContin", Text(box));
}

TEST_F(WindowTest, DefaultFramesComeFromTheCore) {
    EXPECT_TRUE(DefaultFramed(Control(TControl::btnPing)));
    EXPECT_FALSE(DefaultFramed(Control(TControl::btStop)));
    EXPECT_TRUE(DefaultFramed(Control(TControl::btExit)));
    EXPECT_TRUE(DefaultFramed(Control(TControl::Button1)));
    // The focus on a button: that one alone.
    SetFocus(Control(TControl::btExit));
    window_->AfterDispatch();
    EXPECT_FALSE(DefaultFramed(Control(TControl::btnPing)));
    EXPECT_TRUE(DefaultFramed(Control(TControl::btExit)));
    EXPECT_FALSE(DefaultFramed(Control(TControl::Button1)));
}

TEST_F(WindowTest, TabFollowsTheDesignSkippingDisabledControls) {
    ASSERT_EQ(TControl::cbAddress, FocusedControl());
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_TAB));
    EXPECT_EQ(TControl::btnPing, FocusedControl());
    EXPECT_EQ(TControl::btnPing, window_->Controller().Focused());
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_TAB)); // Stop is disabled
    EXPECT_EQ(TControl::btExit, FocusedControl());
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_TAB));
    EXPECT_EQ(TControl::cbNPings, FocusedControl());
}

TEST_F(WindowTest, TypingInTheAddressBoxGoesToTheBox) {
    EXPECT_FALSE(Key(WM_KEYDOWN, 'P'));
    EXPECT_FALSE(Key(WM_KEYDOWN, '1'));
    EXPECT_FALSE(Key(WM_KEYDOWN, VK_LEFT));
    EXPECT_FALSE(app_->Terminated());
}

TEST_F(WindowTest, EscapeDoesNothing) {
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_ESCAPE));
    app_->ProcessMessages();
    EXPECT_FALSE(app_->Terminated());
    EXPECT_TRUE(IsWindowVisible(Main()));
}

TEST_F(WindowTest, AltAndTheAccessKeyPressTheButton) {
    EXPECT_TRUE(Key(WM_SYSKEYDOWN, 'E', 1L << 29));
    EXPECT_FALSE(app_->Terminated()); // the quit request is queued
    app_->ProcessMessages();
    EXPECT_TRUE(app_->Terminated());
}

// Through the message loop into the address box's edit field: an Alt+letter
// that presses no button becomes a system character, which the field does
// not type (Windows beeps instead); a letter alone types.
TEST_F(WindowTest, AnAltLetterThatPressesNoButtonTypesNothing) {
    HWND address = Control(TControl::cbAddress);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(address, &info));
    HWND edit = info.hwndItem;
    struct Case {
        const char* Name;
        UINT Message;
        WPARAM Key;
        const char* Text;
    };
    for (const Case& c : {Case{"Alt+S with Stop disabled", WM_SYSKEYDOWN, 'S', "127.0.0.1"},
                          Case{"Alt+X, no access key", WM_SYSKEYDOWN, 'X', "127.0.0.1"},
                          Case{"X", WM_KEYDOWN, 'X', "127.0.0.1x"}}) {
        SCOPED_TRACE(c.Name);
        SetWindowTextA(address, "127.0.0.1");
        SetFocus(edit);
        window_->AfterDispatch();
        SendMessageA(edit, EM_SETSEL, 9, 9);
        const LPARAM alt = c.Message == WM_SYSKEYDOWN ? 1L << 29 : 0;
        const UINT scan = MapVirtualKeyA(static_cast<UINT>(c.Key), MAPVK_VK_TO_VSC);
        PostMessageA(edit, c.Message, c.Key, alt | static_cast<LPARAM>(scan) << 16 | 1);
        app_->ProcessMessages();
        EXPECT_EQ(c.Text, Text(address));
        EXPECT_FALSE(app_->Terminated());
    }
}

TEST_F(WindowTest, ThePlainAccessKeyOnAButtonPressesIt) {
    SetFocus(Control(TControl::btnPing));
    window_->AfterDispatch();
    EXPECT_TRUE(Key(WM_KEYDOWN, 'E'));
    app_->ProcessMessages();
    EXPECT_TRUE(app_->Terminated());
}

TEST_F(WindowTest, EnterOnAButtonPressesThatButton) {
    SetFocus(Control(TControl::btExit));
    window_->AfterDispatch();
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_RETURN));
    app_->ProcessMessages();
    EXPECT_TRUE(app_->Terminated());
}

TEST_F(WindowTest, DisablingTheFocusedControlGivesTheFocusToTheWindow) {
    SetFocus(Control(TControl::btExit));
    window_->AfterDispatch();
    window_->Controller().SetControlEnabled(TControl::btExit, false);
    EXPECT_EQ(Main(), GetFocus());
    EXPECT_EQ(TControl::None, window_->Controller().Focused());
    EXPECT_FALSE(IsWindowEnabled(Control(TControl::btExit)));
}

std::string FocusName(TControl control) {
    return control == TControl::None ? "the window" : std::string(DesignOf(control).Name);
}

// Presses Enter in the box that the window's owner has opened, once it has
// the focus: a window timer, as the box's own loop dispatches those.
void CALLBACK PressEnterInTheBox(HWND owner, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (!box || box == owner || GetWindow(box, GW_OWNER) != owner || !GetFocus())
        return;
    KillTimer(owner, id);
    PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
}

TEST_F(WindowTest, AfterAMessageBoxTheFocusIsWhereItWasBeforeTheBox) {
    struct Case {
        const char* Opened;
        TControl FocusBefore; // None: the window itself
    };
    // A failed run gives the focus back to the control that had it when the
    // run began, the address box after Enter there, before the error box
    // opens; the box then gives it back there too.
    for (const Case& c : {Case{"about", TControl::None}, Case{"about", TControl::Button1},
                          Case{"about", TControl::cbTOut}, Case{"error", TControl::cbAddress}}) {
        SCOPED_TRACE(std::string(c.Opened) + " from " + FocusName(c.FocusBefore));
        const bool error = std::string(c.Opened) == "error";
        SetFocus(c.FocusBefore == TControl::None ? Main() : Control(c.FocusBefore));
        window_->AfterDispatch();
        if (error)
            SetWindowTextA(Control(TControl::cbAddress), "nosuchhost.invalid");
        ASSERT_EQ(Main(), GetActiveWindow());
        SetTimer(Main(), 99, 10, PressEnterInTheBox);
        if (error)
            EXPECT_TRUE(Key(WM_KEYDOWN, VK_RETURN));
        else
            EXPECT_TRUE(Key(WM_SYSKEYDOWN, 'A', 1L << 29));
        EXPECT_EQ(Main(), GetActiveWindow());
        const TControl expected = c.FocusBefore;
        const TControl focused = FocusedControl();
        EXPECT_EQ(FocusName(expected), GetFocus() == Main() || focused != TControl::None
                                           ? FocusName(focused)
                                           : "nothing in the window");
        EXPECT_EQ(FocusName(expected), FocusName(window_->Controller().Focused()));
    }
}

TEST_F(WindowTest, ClosingTheWindowAsksTheCoreWhichEndsTheLoop) {
    SendMessageA(Main(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(Main()));
    app_->ProcessMessages();
    EXPECT_TRUE(app_->Terminated());
    app_->Run(); // returns at once
}

TEST_F(WindowTest, AQuitMetWhileProcessingMessagesLetsTheCallerGoOn) {
    PostQuitMessage(0);
    PostMessageA(Main(), WM_NULL, 0, 0);
    app_->ProcessMessages();
    EXPECT_TRUE(app_->Terminated());
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "the queue is empty";
}

TEST_F(WindowTest, AlwaysOnTopWindowsStepBackAndReturn) {
    auto topMost = [&] { return (GetWindowLongA(Main(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    SetWindowPos(Main(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_TRUE(topMost());
    app_->NormalizeTopMosts();
    EXPECT_FALSE(topMost());
    app_->NormalizeTopMosts(); // nested
    app_->RestoreTopMosts();
    EXPECT_FALSE(topMost());
    app_->RestoreTopMosts();
    EXPECT_TRUE(topMost());
}

TEST_F(WindowTest, TheTitleAndDecimalSeparatorComeFromTheSystem) {
    // The program file's name as it is: the rule keeps the first letter.
    EXPECT_EQ("win32_window_tests", app_->Shell().Title());
    char separator[8] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator);
    EXPECT_EQ(std::string(separator), app_->DecimalSeparator());
}

// What screen readers are handed: the names that replace the system's guess.
class RecordedNames : public IAccessibleNames {
public:
    void SetName(HWND window, const std::string& name) override { Names[window] = name; }
    void Clear(HWND window) override { Names.erase(window); }
    std::map<HWND, std::string> Names;
};

std::wstring WideText(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring Wide(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// Width of text in window's font, as DrawText lays it out.
int WidthIn(HWND window, const std::wstring& text) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return r.right;
}

// The ellipsis a font can show: U+2026 where it has a glyph for it.
std::wstring EllipsisOf(HWND window) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    WORD glyph = 0xFFFF;
    const bool has = GetGlyphIndicesW(dc, L"\u2026", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
                     glyph != 0xFFFF;
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return has ? L"\u2026" : L"...";
}

BOOL CALLBACK CollectToolTips(HWND window, LPARAM data) {
    char cls[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (std::string(cls) == TOOLTIPS_CLASSA)
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

// The tooltip controls of this thread's windows.
std::vector<HWND> ToolTips() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectToolTips, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The text of label's tool in the window's tooltip control; "(no tool)"
// where it has none.
std::wstring ToolTipOf(HWND main, HWND label) {
    const std::vector<HWND> tips = ToolTips();
    if (tips.size() != 1)
        return std::to_wstring(tips.size()) + L" tooltip controls";
    wchar_t text[256] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = main;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    if (!SendMessageW(tips[0], TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)))
        return L"(no tool)";
    tool.lpszText = text;
    SendMessageW(tips[0], TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    return text;
}

// The IP Address value in the room before "Packet Loss Ratio": an IPv6
// address too wide for it shows leading and trailing groups around an
// ellipsis the label's font has, and whole in its tooltip and its name.
// In turn, so that each follows the one before.
TEST_F(WindowTest, TheAddressShowsWhatFitsItsRoomAndWholeInItsTooltipAndName) {
    RecordedNames names;
    window_.reset();
    window_ = std::make_unique<TMainWindow>(*app_, nullptr, &names);
    // The window goes before the names it was given.
    struct Closing {
        std::unique_ptr<TMainWindow>& Window;
        ~Closing() { Window.reset(); }
    } closing{window_};
    HWND label = Control(TControl::lbAddress);
    EXPECT_EQ(SS_NOTIFY, GetWindowLongA(label, GWL_STYLE) & SS_NOTIFY);
    RECT caption{};
    GetWindowRect(Control(TControl::Label4), &caption);
    const std::wstring ellipsis = EllipsisOf(label);
    std::printf("ellipsis \"%ls\" at %d dpi\n", ellipsis == L"..." ? L"..." : L"U+2026",
                window_->Dpi());

    const struct {
        const char* Address;
        bool Shortened;
    } rows[] = {
        {"2001:db8:1234:5678:9abc:def0:1234:5678", true},
        {"::1", false},
        {"2a00:1450:4001:80b::200e", true},
        {"192.168.100.200", false},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"0.0.0.0", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Address);
        TReplyStatus reply;
        reply.SourceAddress = row.Address;
        window_->Controller().ICMPReply(nullptr, reply);
        const std::wstring whole = Wide(row.Address);
        const std::wstring shown = WideText(label);
        RECT r{};
        GetWindowRect(label, &r);
        EXPECT_LE(r.right, caption.left) << "the label runs into the caption beside it";
        EXPECT_EQ(WidthIn(label, shown), r.right - r.left);
        EXPECT_EQ("IP Address " + std::string(row.Address), names.Names[label]);
        if (!row.Shortened) {
            EXPECT_EQ(whole, shown);
            EXPECT_EQ(L"(no tool)", ToolTipOf(Main(), label));
            continue;
        }
        EXPECT_GT(r.left + WidthIn(label, whole), caption.left) << "fits whole";
        EXPECT_EQ(whole, ToolTipOf(Main(), label));
        const std::size_t at = shown.find(ellipsis);
        ASSERT_NE(std::wstring::npos, at);
        const std::wstring lead = shown.substr(0, at);
        const std::wstring trail = shown.substr(at + ellipsis.size());
        EXPECT_TRUE(lead.ends_with(L':') && whole.starts_with(lead));
        EXPECT_TRUE(trail.starts_with(L':') && trail.size() > 1 && whole.ends_with(trail));
    }
    // The tooltip goes with the window.
    window_.reset();
    EXPECT_TRUE(ToolTips().empty());
}

// Addresses of eight groups of one to four digits: each shows whole or
// shortened to fit at the window's density, and one more group on either
// side would not fit.
TEST_F(WindowTest, ShortenedAddressesFillTheirRoom) {
    HWND label = Control(TControl::lbAddress);
    RECT caption{}, r{};
    GetWindowRect(Control(TControl::Label4), &caption);
    GetWindowRect(label, &r);
    const int room = caption.left - r.left;
    const std::wstring ellipsis = EllipsisOf(label);
    const wchar_t digits[] = L"0123456789abcdef";
    std::uint32_t seed = 21; // the same addresses every run
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % below);
    };
    int shortened = 0;
    for (int i = 0; i < 64; ++i) {
        std::vector<std::wstring> groups;
        std::wstring whole;
        for (int j = 0; j < 8; ++j) {
            std::wstring group;
            for (int k = next(4); k >= 0; --k)
                group += digits[next(16)];
            groups.push_back(group);
            whole += (j ? L":" : L"") + group;
        }
        TReplyStatus reply;
        reply.SourceAddress = std::string(whole.begin(), whole.end());
        window_->Controller().ICMPReply(nullptr, reply);
        const std::wstring shown = WideText(label);
        SCOPED_TRACE(reply.SourceAddress);
        if (shown == whole) {
            EXPECT_LE(WidthIn(label, whole), room);
            continue;
        }
        ++shortened;
        EXPECT_LE(WidthIn(label, shown), room);
        const std::size_t at = shown.find(ellipsis);
        ASSERT_NE(std::wstring::npos, at);
        const auto lead = static_cast<int>(std::count(shown.begin(), shown.begin() + at, L':'));
        const auto trail = static_cast<int>(std::count(shown.begin() + at, shown.end(), L':'));
        auto candidate = [&](int leading, int trailing) {
            std::wstring text;
            for (int g = 0; g < leading; ++g)
                text += groups[g] + L":";
            text += ellipsis;
            for (int g = 8 - trailing; g < 8; ++g)
                text += L":" + groups[g];
            return text;
        };
        EXPECT_TRUE(shown == candidate(lead, trail));
        if (lead + trail + 1 < 8) {
            EXPECT_GT(WidthIn(label, candidate(lead + 1, trail)), room);
            EXPECT_GT(WidthIn(label, candidate(lead, trail + 1)), room);
        }
    }
    std::printf("%d of 64 shortened in a room of %d\n", shortened, room);
    EXPECT_GT(shortened, 32);
}

// Resting the mouse on the shortened address shows its tooltip: the label
// stops the mouse for it rather than letting it through to the window.
TEST_F(WindowTest, TheAddressTooltipShowsUnderTheMouse) {
    HWND label = Control(TControl::lbAddress);
    TReplyStatus reply;
    reply.SourceAddress = "2001:db8:1234:5678:9abc:def0:1234:5678";
    window_->Controller().ICMPReply(nullptr, reply);
    const std::vector<HWND> tips = ToolTips();
    ASSERT_EQ(1u, tips.size());
    ASSERT_FALSE(IsWindowVisible(tips[0]));
    RECT r{};
    GetWindowRect(label, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // A deadline, not a measure: the tooltip waits for the mouse to rest.
    const DWORD deadline = GetTickCount() + 10'000;
    while (!IsWindowVisible(tips[0]) && static_cast<LONG>(deadline - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    EXPECT_TRUE(IsWindowVisible(tips[0]));
}

TEST_F(WindowTest, ScreenReadersGetEachBoxByItsCaptionAndEachResultWithItsValue) {
    RecordedNames names;
    window_.reset();
    window_ = std::make_unique<TMainWindow>(*app_, nullptr, &names);
    auto name = [&](HWND w) {
        const auto found = names.Names.find(w);
        return found == names.Names.end() ? std::string("(system's)") : found->second;
    };
    EXPECT_EQ("Address", name(Control(TControl::cbAddress)));
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(Control(TControl::cbAddress), &info));
    EXPECT_EQ("Address", name(info.hwndItem)); // the edit field, where one types
    EXPECT_EQ("Number of Pings", name(Control(TControl::cbNPings)));
    EXPECT_EQ("Time Out", name(Control(TControl::cbTOut)));
    EXPECT_EQ("Continuous", name(Control(TControl::cbContin)));
    // Buttons and captions keep the names the system reads from their texts.
    for (TControl own : {TControl::btnPing, TControl::Button1, TControl::Label9})
        EXPECT_EQ("(system's)", name(Control(own))) << DesignOf(own).Name;
    EXPECT_EQ("Packets Sent 0", name(Control(TControl::lbPSent)));
    EXPECT_EQ(" Ready....", name(Control(TControl::sbStat)));

    TReplyStatus reply;
    reply.ReceivedBytes = 72;
    reply.SourceAddress = "127.0.0.1";
    reply.RoundTripMs = 3;
    reply.Ttl = 128;
    window_->Controller().ICMPReply(nullptr, reply);
    EXPECT_EQ("Packets Sent 1", name(Control(TControl::lbPSent)));
    EXPECT_EQ("Max Delay 3ms", name(Control(TControl::lbXDelay)));
    EXPECT_EQ("IP Address 127.0.0.1", name(Control(TControl::lbAddress)));
    EXPECT_EQ("Ping Reply   TTL=  128\tDelay =  3", name(Control(TControl::sbStat)));

    // Nothing is left behind for windows that are gone.
    window_.reset();
    EXPECT_TRUE(names.Names.empty());
}

} // namespace
} // namespace vandrel::win32
