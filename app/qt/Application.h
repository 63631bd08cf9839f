#pragma once

#include "FormView.h"
#include "Shell.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>

#include <exception>
#include <string>
#include <vector>

namespace vandrel {

// The application object: message loop, quit request, modal message boxes
// and the display of exceptions that nothing else caught.
class TApplication : public QApplication, public IApplicationHost {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    static TApplication* Instance();

    // The program's title and exception display.
    TShell& Shell() { return shell_; }

    // Runs action; an exception leaving it goes to HandleException. Used
    // wherever a control's event runs a handler, so that no exception
    // crosses Qt's signal or event machinery.
    template <typename Action>
    void Guarded(Action&& action) {
        shell_.Guarded(std::forward<Action>(action));
    }

    // Passes EAbort over silently and shows every other exception.
    void HandleException(const std::exception& e) { shell_.HandleException(e); }
    // The error box: the message (with the full-stop rule), the error icon,
    // one OK button, the application's title as caption.
    void ShowException(const std::exception& e) { shell_.ShowException(e); }

    // A modal box owned by the main window, all other windows disabled
    // while it is open.
    void MessageBox(const std::string& text, const std::string& caption,
                    TMessageIcon icon) override;

    // Always-on-top windows of this application step back behind a box
    // while it is open, and are put back afterwards.
    void NormalizeTopMosts() override;
    void RestoreTopMosts() override;

    // Handles what is already queued (input, painting, timers), then returns.
    void ProcessMessages() override;
    // Posts a quit request; once it is taken from the queue the
    // application counts as terminated and its main loop ends.
    void Terminate() override;
    std::string DecimalSeparator() const override;
    bool Terminated() const { return terminated_; }
    // Runs the main message loop until the application is terminated.
    void Run();

    void SetMainForm(QWidget* form) { mainForm_ = form; }
    QWidget* MainForm() const { return mainForm_; }

    const std::string& Title() const { return shell_.Title(); }

    bool notify(QObject* receiver, QEvent* event) override;

signals:
    // The quit request was taken from the queue.
    void Terminating();

private:
    TShell shell_;
    QEventLoop* mainLoop_ = nullptr;
    bool terminated_ = false;
    int topMostLevel_ = 0;
    std::vector<QPointer<QWidget>> topMosts_;
    QPointer<QWidget> mainForm_;
};

} // namespace vandrel
