#pragma once

#include "location/PCList.h"
#include "platform/ProgramStarter.h"
#include "takeover/ClientSession.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AppState;
struct ClientOutcome;
struct Session;
class Diagnostics;
class LoginKeyring;
class MessageBoxes;
class PortMonitor;
class RdpCertificateProbe;
struct RdpCertificate;
class Timer;
class TakeoverView;
class TimerFactory;
class TunnelManager;
class UserMessages;
class WakeUpDialog;
class Waiter;

// "Overnemen": from the chosen workstation, woken when needed, to the RDP
// tunnel and the remote desktop client.
//
//   TakeoverFlow flow({state, session, ports, tunnels, ...});
//   flow.cmdVerbinden_Click();   // returns when the client runs or the user was told why not
class TakeoverFlow {
public:
    struct Services {
        const AppState &state;
        // The connection the workstation list came through.
        const Session &session;
        PortMonitor &ports;
        TunnelManager &tunnels;
        Waiter &waiter;
        Diagnostics &diagnostics;
        UserMessages &messages;
        MessageBoxes &boxes;
        TakeoverView &view;
        WakeUpDialog &wakeUp;
        ProgramStarter &starter;
        // The workstations of the last list fetch.
        std::function<const std::vector<PCEntry> &()> entries;
        // The folder of the program, where the RDP file lies.
        QString programDir;
        // Reads a workstation's certificate through the RDP tunnel.
        std::function<RdpCertificateProbe &()> certificates;
        // Where a login is remembered when the user asks for it; none when null.
        LoginKeyring *keyring = nullptr;
        // Times the client's restart after its session was lost.
        TimerFactory *timers = nullptr;
    };

    explicit TakeoverFlow(Services services);
    ~TakeoverFlow();

    void cmdVerbinden_Click();
    bool isRunning() const { return m_running; }
    // The workstation window closed: no more restarts of the client, its login wiped.
    void endClientSession();
    // The client is being started again after its session was lost.
    bool clientRecovering() const;

    static QString refusedText();
    static QString noAnswerText();
    static QString unsafeNameText();
    static QString unsafeMacText();
    static QString unsafeAddressText();
    static QString missingClientText();
    static QString clientNotStartedText(const QString &failure, bool debug);
    static QString clientFailedText(const ClientOutcome &outcome, bool debug);
    // A client that failed while the tunnel has no session: the school is away.
    static bool schoolAway(const ClientOutcome &outcome, bool tunnelUp);
    static QString schoolAwayText();
    static QString workstationAwayText(const QString &name);
    static QString schoolGoneText(const QString &failure, bool debug);
    static QString noNlaText(const QString &name);
    static QString certificateUnreadableText(const QString &name);
    static QString certificateChangedText(
        const QString &name, const QString &recorded, const QString &now);
    static QString pinStoreDamagedText(const QString &name, const QString &now);

private:
    void takeOver();
    // Opens the RDP tunnel on localPort, the one port this takeover chose, to the address.
    void OpenRemoteDesktop(quint16 localPort, const QString &address);
    // The workstation's certificate checked against its pin; the fingerprint
    // the client must insist on, or nothing when the user was told why not.
    std::optional<QString> checkCertificate();
    void LaunchRDPClient(const QString &fingerprint);
    // Reads or asks the login and starts the client. notice: the line above
    // the password when it is asked again; probeFirst: the workstation is
    // asked once more before the login goes out.
    void startClient(const QString &notice, bool probeFirst);
    void warn(const QString &text);
    struct LaunchedLogin;
    // The client's session came to its end (no restart follows).
    void clientFinished(const ClientSession::End &end);
    // The workstation's certificate read again through the tunnel, off this thread.
    void probeWorkstation(std::function<void(ClientSession::Probe)> answer);
    ClientSession::Probe probeVerdict(const RdpCertificate &certificate) const;
    LoginKeyring &keyring();

    Services m_s;
    // The workstation this takeover is for, as the list names it.
    QString m_workstation;
    std::unique_ptr<ClientSession> m_session;
    bool m_running = false;
    // Shift was held as "Overnemen" was pressed.
    bool m_askLogin = false;
    // Logins whose remembered password the workstation refused: asked again with the box ticked.
    QStringList m_rememberAgain;
    // The login of the running client, until its session ends.
    std::shared_ptr<LaunchedLogin> m_launched;
    // What the client of this takeover is started with, for a login asked again.
    struct ClientTarget {
        QString program;
        QString rdpFile;
        QString size;
        // The school as the SSH layer knows it: pins and logins are kept per school.
        QString school;
        QString workstation;
        QString fingerprint;
    };
    std::optional<ClientTarget> m_target;
    // A read of the certificate running on its own thread, and who waits for it.
    struct PendingProbe;
    std::unique_ptr<PendingProbe> m_probe;
    std::unique_ptr<Timer> m_probeTimer;
};
