#pragma once

#include "Application.h"
#include "PendingTexts.h"
#include "PingController.h"
#include "ScreenPlace.h"
#include "StatusBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>

namespace vandrel {

// The window in Qt: the design's controls as widgets, their events passed
// to the shared controller, and what it asks carried out on the widgets.
class TTfrmPing : public QWidget, private IFormView {
    Q_OBJECT

public:
    // api: the operating-system seam for the echo component; null means
    // the platform's own.
    explicit TTfrmPing(TApplication& application, ISocketApi* api = nullptr);
    ~TTfrmPing() override;

    // Components of the design, in design order.
    TIdIcmpClient* ICMP = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lbPSent = nullptr;
    QLabel* lbPLost = nullptr;
    QLabel* lbPReply = nullptr;
    QLabel* lbPLoss = nullptr;
    QLabel* lbXDelay = nullptr;
    QLabel* lbNDelay = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* lbADelay = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* lbAddress = nullptr;
    QComboBox* cbAddress = nullptr;
    QPushButton* btnPing = nullptr;
    QPushButton* btStop = nullptr;
    QPushButton* btExit = nullptr;
    QLabel* Label9 = nullptr;
    QComboBox* cbNPings = nullptr;
    QComboBox* cbTOut = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QCheckBox* cbContin = nullptr;
    QLabel* Label12 = nullptr;
    TStatusBar* sbStat = nullptr;
    QPushButton* Button1 = nullptr;

    // The shared behaviour behind the widgets.
    TPingController& Controller() { return controller_; }

    // Event handlers; Sender is the object that raised the event.
    void btnPingClick(QObject*) { controller_.btnPingClick(); }
    void ICMPReply(TComponent* ASender, const TReplyStatus& AReplyStatus) {
        controller_.ICMPReply(ASender, AReplyStatus);
    }
    void btStopClick(QObject*) { controller_.btStopClick(); }
    void btExitClick(QObject*) { controller_.btExitClick(); }
    void cbAddressExit(QObject*) { controller_.cbAddressExit(); }
    void cbNPingsExit(QObject*) { controller_.cbNPingsExit(); }
    void cbTOutExit(QObject*) { controller_.cbTOutExit(); }
    void cbContinExit(QObject*) { controller_.cbContinExit(); }
    void ResetParameters() { controller_.ResetParameters(); }
    void cbContinClick(QObject*) { controller_.cbContinClick(); }
    void Button1Click(QObject*) { controller_.Button1Click(); }

    // The run state, for reading.
    std::int32_t SentCount() const { return controller_.Statistics().SentCount; }
    std::int32_t LostCount() const { return controller_.Statistics().LostCount; }
    std::int32_t ReplyCount() const { return controller_.Statistics().ReplyCount; }
    std::int32_t MaxDelay() const { return controller_.Statistics().MaxDelay; }
    std::int32_t MinDelay() const { return controller_.Statistics().MinDelay; }
    std::int32_t TimeOutMs() const { return controller_.TimeOutMs(); }
    std::int32_t PingCount() const { return controller_.PingCount(); }
    double LossPercent() const { return controller_.Statistics().LossPercent; }
    double AvgDelay() const { return controller_.Statistics().AvgDelay; }
    long double DelaySum() const { return controller_.Statistics().DelaySum; }
    bool StopRequested() const { return controller_.StopRequested(); }
    bool ContinuousMode() const { return controller_.ContinuousMode(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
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

    void CreateControls();
    void WireEvents();
    QWidget* Widget(TControl control) const { return widgets_[static_cast<int>(control)]; }
    QComboBox* Box(TControl control) const;
    TControl ControlOf(const QWidget* widget) const;
    bool HandleKey(QKeyEvent* key, bool shortcutOverride);
    // A label is named with its whole value, whatever part of it shows.
    void UpdateAccessibleName(TControl control, const QString& value);
    void ApplyText(TControl control, const std::string& text);
    void ApplyPendingTexts();
    void ScheduleFrame();
    // Moves the window's frame to wanted, or as near as keeps it whole on
    // the screen that holds wanted.
    void KeepFrameOnScreen(TScreenPoint wanted);

    TApplication& application_;
    std::array<QWidget*, kControlCount> widgets_{};
    TPingController controller_;
    // During a run the window is repainted at most once a frame: outcomes
    // can come far faster than a screen shows them, and painting after each
    // one would cost more than the exchange itself.
    QElapsedTimer frameClock_;
    QTimer frameTimer_;
    qint64 lastFrameNs_ = 0;
    bool frameDue_ = true;
    TPendingTexts pendingTexts_;
    // The window has been kept on its screen with its frame known.
    bool frameKept_ = false;
};

} // namespace vandrel
