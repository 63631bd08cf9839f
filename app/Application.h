#pragma once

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
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    static TApplication* Instance();

    // Runs action; an exception leaving it goes to HandleException. Used
    // wherever a control's event runs a handler, so that no exception
    // crosses Qt's signal or event machinery.
    template <typename Action>
    void Guarded(Action&& action) {
        try {
            action();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }

    // Passes EAbort over silently and shows every other exception.
    void HandleException(const std::exception& e);
    // The error box: the message (with the full-stop rule), the error icon,
    // one OK button, the application's title as caption.
    void ShowException(const std::exception& e);

    // A modal box owned by the main window, all other windows disabled
    // while it is open; returns the button pressed.
    int MessageBox(const std::string& text, const std::string& caption, QMessageBox::Icon icon);

    // Always-on-top windows of this application step back behind a box
    // while it is open, and are put back afterwards.
    void NormalizeTopMosts();
    void RestoreTopMosts();

    // Handles what is already queued (input, painting, timers), then returns.
    void ProcessMessages();
    // Posts a quit request; once it is taken from the queue the
    // application counts as terminated and its main loop ends.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Runs the main message loop until the application is terminated.
    void Run();

    void SetMainForm(QWidget* form) { mainForm_ = form; }
    QWidget* MainForm() const { return mainForm_; }

    std::string Title;

    bool notify(QObject* receiver, QEvent* event) override;

signals:
    // The quit request was taken from the queue.
    void Terminating();

private:
    QEventLoop* mainLoop_ = nullptr;
    bool terminated_ = false;
    int topMostLevel_ = 0;
    std::vector<QPointer<QWidget>> topMosts_;
    QPointer<QWidget> mainForm_;
};

} // namespace vandrel
