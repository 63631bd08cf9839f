#pragma once

// The application object on Win32: the message loop with its quit request,
// modal message boxes, always-on-top windows, the locale's decimal
// separator, and the shell (title, exception display).

#include "FormView.h"
#include "Shell.h"
#include "Win32.h"

#include <string>
#include <vector>

namespace vandrel::win32 {

// What the main window does around each message the loops take from the
// queue: keys it handles before any translation, and the focus it reports
// once the message has been handled.
class IMessageFilter {
public:
    virtual ~IMessageFilter() = default;
    // True: the message has been handled and is not dispatched.
    virtual bool PreTranslate(MSG& msg) = 0;
    virtual void AfterDispatch() = 0;
};

class TWin32Application : public IApplicationHost {
public:
    TWin32Application();

    TShell& Shell() { return shell_; }

    void ProcessMessages() override;
    void Terminate() override;
    void MessageBox(const std::string& text, const std::string& caption,
                    TMessageIcon icon) override;
    void NormalizeTopMosts() override;
    void RestoreTopMosts() override;
    std::string DecimalSeparator() const override;

    // Runs the main message loop until the application is terminated.
    void Run();
    bool Terminated() const { return terminated_; }

    void SetMainWindow(HWND window, IMessageFilter* filter) {
        mainWindow_ = window;
        filter_ = filter;
    }
    HWND MainWindow() const { return mainWindow_; }

private:
    void Handle(MSG& msg);

    TShell shell_;
    HWND mainWindow_ = nullptr;
    IMessageFilter* filter_ = nullptr;
    bool terminated_ = false;
    int topMostLevel_ = 0;
    std::vector<HWND> topMosts_;
};

// The path of the running program file, 8-bit.
std::string ProgramFile();

} // namespace vandrel::win32
