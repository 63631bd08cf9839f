/*
 * Pumps the thread's messages, in the main loop Run and in ProcessMessages, which empties the
 * queue and returns. Both hand each message to Handle, where the filter comes before translation
 * and dispatch. Terminate only posts WM_QUIT; whichever loop takes it sets terminated_, and that
 * ends Run. The modal box and the topmost handling work on the windows of the calling thread.
 */
#include "Application.h"

#include <stdexcept>

namespace vandrel::win32 {

std::string ProgramFile() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // A truncated path returns the full buffer size, so only a smaller n proves the path
        // whole. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

TWin32Application::TWin32Application() : shell_(*this, ProgramFile()) {}

void TWin32Application::Handle(MSG& msg) {
    if (!filter_ || !filter_->PreTranslate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Tested again, because code run by the dispatch may have changed the filter through
    // SetMainWindow.
    if (filter_)
        filter_->AfterDispatch();
}

void TWin32Application::ProcessMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The caller (a ping run's loop) goes on to its end; the main
            // loop ends once control is back there.
            terminated_ = true;
            continue;
        }
        Handle(msg);
    }
}

void TWin32Application::Terminate() {
    PostQuitMessage(0);
}

void TWin32Application::Run() {
    MSG msg;
    // The flag is checked before each wait: a WM_QUIT that ProcessMessages took during Handle does
    // not come again, and GetMessageA would block.
    while (!terminated_) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            terminated_ = true;
            break;
        }
        // GetMessageA reports an error as -1, which a plain truth test would take for a message.
        if (got < 0)
            throw std::runtime_error("GetMessage failed");
        Handle(msg);
    }
}

namespace {

struct TThreadWindows {
    HWND Except;
    std::vector<HWND> Windows;
};

BOOL CALLBACK CollectEnabled(HWND window, LPARAM data) {
    auto& found = *reinterpret_cast<TThreadWindows*>(data);
    // Windows that are already disabled are left out, so that closing the box does not enable
    // them.
    if (window != found.Except && IsWindowVisible(window) && IsWindowEnabled(window))
        found.Windows.push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectTopMost(HWND window, LPARAM data) {
    auto& found = *reinterpret_cast<std::vector<HWND>*>(data);
    if (IsWindowVisible(window) && (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST))
        found.push_back(window);
    return TRUE;
}

} // namespace

void TWin32Application::MessageBox(const std::string& text, const std::string& caption,
                                   TMessageIcon icon) {
    // Every other window of the program is disabled while the box is open;
    // the box itself disables its owner, the main window.
    TThreadWindows others{mainWindow_, {}};
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&others));
    for (HWND window : others.Windows)
        EnableWindow(window, FALSE);
    UINT type = MB_OK | MB_APPLMODAL;
    if (icon == TMessageIcon::Error)
        type |= MB_ICONERROR;
    MessageBoxA(mainWindow_, text.c_str(), caption.c_str(), type);
    for (HWND window : others.Windows) {
        // The box runs its own message loop, during which a collected window may have been
        // destroyed.
        if (IsWindow(window))
            EnableWindow(window, TRUE);
    }
}

void TWin32Application::NormalizeTopMosts() {
    if (topMostLevel_++ > 0)
        return;
    EnumThreadWindows(GetCurrentThreadId(), CollectTopMost, reinterpret_cast<LPARAM>(&topMosts_));
    for (HWND window : topMosts_)
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void TWin32Application::RestoreTopMosts() {
    // Calls nest: after two NormalizeTopMosts the first restore only lowers the level from 2 to 1,
    // and the second reaches 0 and raises the windows. A restore without a matching call does
    // nothing.
    if (topMostLevel_ == 0 || --topMostLevel_ > 0)
        return;
    for (HWND window : topMosts_) {
        if (IsWindow(window))
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
    // CollectTopMost appends, so handles kept here would be raised again after the next round.
    topMosts_.clear();
}

std::string TWin32Application::DecimalSeparator() const {
    char separator[8] = {};
    const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator,
                                 static_cast<int>(sizeof separator));
    // The count includes the terminator: a comma gives n == 2 and a string of one character, while
    // 0 means failure and 1 an empty separator.
    if (n <= 1)
        return ".";
    return std::string(separator, static_cast<std::size_t>(n - 1));
}

} // namespace vandrel::win32
