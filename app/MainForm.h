#pragma once

#include "Application.h"
#include "IdIcmpClient.h"
#include "PingStatistics.h"
#include "StatusBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace vandrel {

// The one window: the run controls, the result labels, the status line and
// the echo component that they drive.
class TTfrmPing : public QWidget {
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

    // Event handlers; Sender is the object that raised the event.
    void btnPingClick(QObject* Sender);
    void ICMPReply(TComponent* ASender, const TReplyStatus& AReplyStatus);
    void btStopClick(QObject* Sender);
    void btExitClick(QObject* Sender);
    void cbAddressExit(QObject* Sender);
    void cbNPingsExit(QObject* Sender);
    void cbTOutExit(QObject* Sender);
    void cbContinExit(QObject* Sender);
    void ResetParameters();
    void cbContinClick(QObject* Sender);
    void Button1Click(QObject* Sender);

    // The run state, for reading.
    std::int32_t SentCount() const { return Stats_.SentCount; }
    std::int32_t LostCount() const { return Stats_.LostCount; }
    std::int32_t ReplyCount() const { return Stats_.ReplyCount; }
    std::int32_t MaxDelay() const { return Stats_.MaxDelay; }
    std::int32_t MinDelay() const { return Stats_.MinDelay; }
    std::int32_t TimeOutMs() const { return TimeOutMs_; }
    std::int32_t PingCount() const { return PingCount_; }
    double LossPercent() const { return Stats_.LossPercent; }
    double AvgDelay() const { return Stats_.AvgDelay; }
    long double DelaySum() const { return Stats_.DelaySum; }
    bool StopRequested() const { return StopRequested_; }
    bool ContinuousMode() const { return ContinuousMode_; }

    // Disables or enables a control. Disabling the control that holds the
    // keyboard focus first moves the focus to the window itself, which runs
    // that control's OnExit.
    void SetControlEnabled(QWidget* control, bool enabled);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void WireEvents();
    QWidget* ControlOf(QWidget* widget) const;
    void FocusMovedTo(QWidget* control);
    void RunExitHandler(QWidget* control);
    void UpdateDefaultButtons();
    bool HandleKey(QKeyEvent* key, bool shortcutOverride);
    QPushButton* ButtonForAccessKey(QChar letter) const;
    void ClickButton(QPushButton* button);
    void SetCaption(QLabel* label, const std::string& caption);
    static void AddToListIfMissing(QComboBox* box);

    TApplication& application_;
    // During a run the window is repainted at most once a frame: outcomes
    // can come far faster than a screen shows them, and painting after each
    // one would cost more than the exchange itself.
    QElapsedTimer frameClock_;
    QTimer frameTimer_;
    qint64 lastFrameNs_ = 0;
    bool frameDue_ = true;
    // Where the window's keyboard focus last was among its controls (null:
    // on the window itself). OnExit runs when it moves to another one.
    QPointer<QWidget> focusedControl_;

    // Run state.
    TRunStatistics Stats_;
    std::int32_t TimeOutMs_ = 0;
    std::int32_t PingCount_ = 0;

    // One window per process, so these stand for the program's two flags.
    bool StopRequested_ = true;
    bool ContinuousMode_ = false;
};

} // namespace vandrel
