#pragma once

#include "takeover/WakeUpDialog.h"
#include "takeover/WakeUpView.h"

#include <QString>
#include <memory>

struct AppState;
struct Session;
class Diagnostics;
class MessageBoxes;
class PageFetcher;
class Timer;
class TimerFactory;
class Waiter;

// The wake-up dialog's logic: sends the start signal when the workstation is
// off, then polls the school server until the workstation has reported its
// address and answers on its remote desktop port, or until the wait limit, a
// cancel or an error ends it. Runs on three timers and the waiter's clock,
// so a test plays ten minutes in milliseconds.
class WakeUp final : public WakeUpDialog {
public:
    struct Services {
        const AppState &state;
        // Its web tunnel carries the school server's pages.
        const Session &session;
        PageFetcher &inet1;
        Waiter &waiter;
        TimerFactory &timers;
        Diagnostics &diagnostics;
        MessageBoxes &boxes;
        WakeUpView &view;
    };

    explicit WakeUp(Services services);
    ~WakeUp() override;

    Result<QString> Start(const WorkstationToWake &workstation) override;

    // Window events.
    void Form_Activate();
    void CancelButton_Click();
    // The frame's close box: the dialog goes with its timers; CloseStatus stays.
    void Form_Unload();

    // Timer events.
    void WakeTimer_Timer();
    void LogTimer_Timer();
    void ProgressTimer_Timer();

    enum class Waiting { ForAddress, ForPort, Reachable };
    Waiting WakeStatus = Waiting::ForAddress;
    // How the last run ended, its limit in seconds and the address it was given.
    Closed closeStatus() const { return CloseStatus; }
    int maxWaitTime() const { return MaxWaitTime; }
    const QString &reportedAddress() const { return clientIP; }
    QString StartupLog() const { return m_log; }
    QString lblTimeElapsed() const { return m_elapsed; }
    bool isOpen() const { return m_open; }
    Timer &WakeTimer() { return *m_wakeTimer; }
    Timer &LogTimer() { return *m_logTimer; }
    Timer &ProgressTimer() { return *m_progressTimer; }
    int progressValue() const { return m_progress; }

    static QString missingMacText();
    static QString wakeErrorText();

private:
    void SendWakeUp();
    void TestIPAddress();
    void TestRDPPort();
    QString RequestPage(const QString &page);
    void AddLogLine(const QString &text);
    void CloseDialog();
    void setProgress(int value);

    Services m_s;
    // The run's workstation and what came of it.
    bool PCPoweredOff = false;
    QString clientMAC;
    QString clientName;
    QString clientIP;
    Closed CloseStatus = Closed::Open;
    QString ErrorMessage;
    int MaxWaitTime = 0;
    std::unique_ptr<Timer> m_wakeTimer;
    std::unique_ptr<Timer> m_logTimer;
    std::unique_ptr<Timer> m_progressTimer;
    qint64 m_startMs = 0;
    QString m_log;
    QString m_elapsed;
    int m_progress = 0;
    int m_progressMax = 20;
    bool m_open = false;
};

// A workstation's address as the server reports it may be used only when it is
// an IPv4 or IPv6 address or a plain host name (letters, digits, "-" and ".").
bool IsUsableWorkstationAddress(const QString &address);
